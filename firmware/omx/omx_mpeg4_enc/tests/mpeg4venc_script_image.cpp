// A test image of AppM3: the MPEG-4/H.263 encoder's data path and command
// side against a scripted encoder in the row "mvxhd_mpeg4enc" of this
// image's engine table, so that answers no real encode gives can be driven
// (a failure that leaves the output arguments as they were, frames held
// until a drain call, refused control calls) and what the codec receives can
// be checked (the control calls between process calls, the planes of a
// page-mode input). Every case ends with every header back with the client.
// The board test starts one case per command and reads the failed checks
// back (mpeg4venc_script_control.h).

#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "Ipc.h"
#include "MultiProc.h"
#include "baseimage_frwkconfig.h"
#include "image.h"
#include "kbx.h"
#include "mpeg4venc_script_control.h"
#include "omx_mpeg4venc.h"
#include "resource_manager.h"
#include "thalos.h"
#include "videnc_script_client.h"
#include "vkmm_osal.h"

namespace {

using namespace videncscript;
using h264vencscript::kCmdFirst;
using h264vencscript::kCmdNone;
using h264vencscript::kCommand;
using h264vencscript::kControl;
using h264vencscript::kDone;
using h264vencscript::kFailures;
using h264vencscript::kReady;
using h264vencscript::kTextOffset;
using h264vencscript::kTextSize;
using mpeg4vencscript::kNumCases;

constexpr int32_t kHeaderId = OMX_H264VE_HEADER_FRAME_ID;

// ---- the scripted codec -------------------------------------------------------------------

struct Call {
    int32_t frameId;
    MFI_SingleBufDesc plane[2];
    MFI_SingleBufDesc out;
};

struct Answer {
    int32_t ret = 0, extendedError = 0, bytes = 0, kind = 1, released = 0;
    bool touch = true;   // false: the output arguments are left as they were (but extendedError)
};

// A control call as the codec saw it: the command and, for MFI_SETPARAMS,
// the header request it carried.
struct Control {
    int32_t id;
    int32_t headerMode;
};

struct Script {
    // By command: the result and extended error of the next call (then 0).
    std::map<int32_t, std::pair<int32_t, int32_t>> controlResult;
    // process: the answer for a call; the default releases every frame at
    // once with 100 bytes, kind 0 for frame 1, and the header call gives 20.
    std::function<Answer(const Call&)> process;
    std::vector<Call> calls;
    std::vector<Control> controls;
    std::vector<size_t> callsAtControl;   // calls made before each control call
    MPEG4ENC_CreateParams created{};
    MPEG4ENC_DynParams dyn{};
    int creates = 0;
};
Script& script() {
    static Script s;
    return s;
}

struct Inst {
    IALG_Obj alg;
    IALG_MemRec rec;
};

int32_t num_alloc() { return 1; }
int32_t alg_alloc(const IALG_Params*, IALG_Fxns**, IALG_MemRec* m) {
    m[0] = IALG_MemRec{sizeof(Inst), 8, IALG_EXTERNAL, IALG_PERSIST, nullptr};
    return 1;
}
int32_t alg_init(IALG_Handle a, const IALG_MemRec* m, IALG_Handle, const IALG_Params* p) {
    reinterpret_cast<Inst*>(a)->rec = m[0];
    if (p != nullptr && p->size == int32_t(sizeof(MPEG4ENC_CreateParams)))
        std::memcpy(&script().created, p, sizeof(MPEG4ENC_CreateParams));
    ++script().creates;
    return IALG_EOK;
}
int32_t alg_free(IALG_Handle a, IALG_MemRec* m) {
    m[0] = reinterpret_cast<Inst*>(a)->rec;
    return 1;
}
void alg_nop(IALG_Handle) {}

int32_t process(IALG_Handle, VIDENC2_FrameBufDesc* in, VIDENC2_StreamBufDesc* out, VIDENC2_FrameInArgs* ia,
                VIDENC2_FrameOutArgs* oa) {
    Call c{ia->frameId, {in->planeDesc[0], in->planeDesc[1]}, out->descs[0]};
    script().calls.push_back(c);
    Answer a;
    if (script().process) {
        a = script().process(c);
    } else if (c.frameId == kHeaderId) {
        a.bytes = 20;
    } else {
        a.bytes = 100;
        a.released = c.frameId;
        a.kind = c.frameId == 1 ? 0 : 1;
    }
    oa->extendedError = a.extendedError;
    if (a.touch) {
        oa->bytesProduced = a.bytes;
        oa->frameKind = a.kind;
        oa->releasedIds[0] = a.released;
        oa->releasedIds[1] = 0;
    }
    return a.ret;
}

// The status echoes what the codec was given, so that the component's
// copy-back changes nothing.
int32_t control(IALG_Handle, MFI_Cmd id, VIDENC2_DynParams* d, VIDENC2_CodecStatus* st) {
    const auto* dyn = reinterpret_cast<const MPEG4ENC_DynParams*>(d);
    script().controls.push_back({int32_t(id), d != nullptr ? d->headerMode : -1});
    script().callsAtControl.push_back(script().calls.size());
    if (id == MFI_SETPARAMS && d != nullptr) script().dyn = *dyn;
    auto* s = reinterpret_cast<MPEG4ENC_Status*>(st);
    if (id == MFI_GETSTATUS && st->size == int32_t(sizeof(MPEG4ENC_Status))) {
        const MPEG4ENC_CreateParams& c = script().created;
        const VIDENC2_CreateParams& g = c.videnc2Params;
        s->encodePreset = g.encodePreset;
        s->rateCtrlPreset = g.rateCtrlPreset;
        s->refGapMax = g.refGapMax;
        s->chromaLayout = g.chromaLayout;
        s->contentKind = g.contentKind;
        s->runMode = g.runMode;
        s->profileCode = g.profileCode;
        s->levelCode = g.levelCode;
        s->inputUnitMode = g.inputUnitMode;
        s->outputUnitMode = g.outputUnitMode;
        s->sliceCoding = c.sliceCoding;
        s->rateControl = dyn->rateControl;
        s->interCoding = dyn->interCoding;
        s->intraCoding = dyn->intraCoding;
    }
    if (id == MFI_GETBUFINFO) {
        st->minInBufCount = 2;
        st->minOutBufCount = 1;
        st->inBufMemType[0] = MFI_MEMTYPE_TILED8;
        st->inBufMemType[1] = MFI_MEMTYPE_TILED16;
        st->minInBufSize[0].tileMem = {176, 144};
        st->minInBufSize[1].tileMem = {176, 72};
        st->outBufMemType[0] = MFI_MEMTYPE_RAW;
        st->minOutBufSize[0].bytes = 25344;
    }
    st->extendedError = 0;
    auto it = script().controlResult.find(id);
    if (it == script().controlResult.end()) return 0;
    const auto r = it->second;
    script().controlResult.erase(it);
    st->extendedError = r.second;
    return r.first;
}

}  // namespace

IVIDENC2_Fxns SCRIPTM4E_FXNS = {
    {&SCRIPTM4E_FXNS, alg_nop, alg_alloc, nullptr, alg_nop, alg_free, alg_init, nullptr, num_alloc},
    process,
    control,
};

namespace {

const char* const kEncTypes[] = {VIDENC2_INTERFACE_TYPE, nullptr};
Engine_AlgTableEntry g_vidsvrAlgs[] = {
    {"mvxhd_mpeg4enc", 0x4D580006u, &SCRIPTM4E_FXNS.ialg, nullptr, kEncTypes, 1, 0, 0, nullptr, nullptr},
    {nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
};
Engine_AlgTableEntry g_localAlgs[] = {{nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr}};

}  // namespace

Engine_TableEntry Engine_config[] = {
    {"mvxhd_vidsvr", g_vidsvrAlgs, nullptr, nullptr, 1, 0},
    {"local", g_localAlgs, nullptr, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, 0, 0},
};

// ---- the cases ------------------------------------------------------------------------------

namespace {

struct Enc : Client<OMX_MPEG4VE_PVTTYPE> {
    Enc() { name = OMX_MPEG4VE_COMPONENT_NAME; }
};

size_t controls_of(int32_t id) {
    size_t n = 0;
    for (const Control& c : script().controls) n += c.id == id;
    return n;
}

// A failure with only bit 13 set goes on with this call's results only.
// The second frame takes the first one's slot (identifier 1 again); its
// call fails leaving the output arguments as the first frame's call wrote
// them, so mapping them again would send the second frame back at once
// with the first one's length. The third frame's call releases the second
// frame with 40 bytes.
void Bit13FailureMapsOnlyThisCallsResults() {
    Enc e;
    REQUIRE(e.open(3, 3));
    script().process = [](const Call& c) {
        const size_t n = script().calls.size();   // 1 the headers, then the frames
        Answer a;
        a.ret = n == 1 ? 0 : -1;
        a.extendedError = n == 1 ? 0 : int32_t(1u << 13);
        if (n == 1) a.bytes = 20;
        if (n == 2) a.bytes = 100, a.released = c.frameId, a.kind = 0;
        if (n == 3) a.touch = false;
        if (n == 4) a.bytes = 40, a.released = 1;
        return a;
    };
    e.fill_all();
    e.empty(0);
    REQUIRE(wait_board([] { return g_heard.filled.size() == 2; }));
    e.empty(1);
    REQUIRE(wait_board([] { return script().calls.size() == 3; }));
    e.empty(2);
    REQUIRE(wait_board([] { return script().calls.size() == 4 && g_heard.filled.size() == 3; }));
    CHECK(count(OMX_EventError, (OMX_U32)OMX_ErrorUndefined) == 0u);
    REQUIRE(g_heard.emptied.size() == 2u);
    CHECK(g_heard.emptied[0] == e.in[0]);
    CHECK(g_heard.emptied[1] == e.in[1]);
    CHECK(g_heard.filledLen[1] == 100u && (g_heard.filledFlags[1] & OMX_BUFFERFLAG_SYNCFRAME));
    CHECK(g_heard.filledLen[2] == 40u && !(g_heard.filledFlags[2] & OMX_BUFFERFLAG_SYNCFRAME));
    CHECK(g_heard.filledStamp[2] == 1001);
    CHECK(e.close());
    expect_back(3, 3, __LINE__);
}

// The headers first (a 1024-byte raw output), then MPEG-4's own step: the
// first frame's call is preceded by MFI_SETPARAMS with headerMode 0.
void FirstFrameAfterTheHeadersGetsHeaderMode0() {
    Enc e;
    REQUIRE(e.open(1, 2));
    e.fill_all();
    e.empty(0);
    REQUIRE(wait_board([] { return script().calls.size() == 2 && g_heard.filled.size() == 2; }));
    CHECK(script().calls[0].frameId == kHeaderId);
    CHECK(script().calls[0].out.bufSize.bytes == 1024);
    CHECK(script().calls[0].out.memType == MFI_MEMTYPE_RAW);
    CHECK(g_heard.filledFlags[0] & OMX_BUFFERFLAG_CODECCONFIG);
    CHECK(g_heard.filledLen[0] == 20u);
    // The last MFI_SETPARAMS before the frame's call came after the headers' call.
    int32_t mode = -1;
    for (size_t k = 0; k < script().controls.size(); ++k)
        if (script().controls[k].id == MFI_SETPARAMS && script().callsAtControl[k] == 1)
            mode = script().controls[k].headerMode;
    CHECK(mode == 0);
    CHECK(script().dyn.videnc2DynamicParams.headerMode == 0);
    CHECK(e.close());
    expect_back(1, 2, __LINE__);
}

// An EOS input with data whose frame the codec releases in the same call:
// EOS on that frame's own output, then the reset and the buffer-flag event
// (no empty EOS output, no flush, no drain call); the next input starts a
// new stream with headers.
void EosFrameReleasedInItsOwnCall() {
    Enc e;
    REQUIRE(e.open(2, 3));
    e.fill_all();
    e.empty(0);
    e.empty(1, 38016, OMX_BUFFERFLAG_EOS);
    REQUIRE(wait_board([] { return count(OMX_EventBufferFlag, 1) == 1; }));
    REQUIRE(g_heard.filled.size() == 3u);
    CHECK(g_heard.filledLen[2] == 100u);
    CHECK(g_heard.filledFlags[2] & OMX_BUFFERFLAG_EOS);
    CHECK(!(g_heard.filledFlags[1] & OMX_BUFFERFLAG_EOS));
    CHECK(g_heard.data2.back() == OMX_BUFFERFLAG_EOS);
    CHECK(controls_of(MFI_RESET) == 1u);
    CHECK(controls_of(MFI_FLUSH) == 0u);
    for (const Call& c : script().calls) CHECK(c.frameId != 0);
    const size_t before = script().calls.size();
    e.fill(g_heard.filled[0]);
    e.fill(g_heard.filled[1]);
    e.empty(0);
    REQUIRE(wait_board([&] { return script().calls.size() == before + 2; }));
    CHECK(script().calls[before].frameId == kHeaderId);
    CHECK(e.close());
}

// Frames the codec holds come back from drain calls without input and
// without a flush command: frame 1 is kept, the EOS frame 2's call releases
// frame 1, a drain call releases frame 2 and its output carries EOS.
void HeldFramesComeBackFromDrainCalls() {
    Enc e;
    REQUIRE(e.open(2, 4));
    script().process = [](const Call& c) {
        Answer a;
        if (c.frameId == kHeaderId) a.bytes = 20;
        if (c.frameId == 2) a.bytes = 100, a.released = 1, a.kind = 0;
        if (c.frameId == 0) a.bytes = 80, a.released = 2;
        return a;
    };
    e.fill_all();
    e.empty(0);
    e.empty(1, 38016, OMX_BUFFERFLAG_EOS);
    REQUIRE(wait_board([] { return count(OMX_EventBufferFlag, 1) == 1; }));
    CHECK(controls_of(MFI_FLUSH) == 0u);
    REQUIRE(script().calls.size() == 4u);
    CHECK(script().calls[3].frameId == 0);
    CHECK(script().calls[3].plane[0].buf == nullptr);
    REQUIRE(g_heard.filled.size() == 3u);
    CHECK(g_heard.filledLen[1] == 100u && g_heard.filledStamp[1] == 1000);
    CHECK(!(g_heard.filledFlags[1] & OMX_BUFFERFLAG_EOS));
    CHECK(g_heard.filledLen[2] == 80u && g_heard.filledStamp[2] == 1001);
    CHECK(g_heard.filledFlags[2] & OMX_BUFFERFLAG_EOS);
    CHECK(g_heard.emptied.size() == 2u);
    CHECK(e.close());
    expect_back(2, 4, __LINE__);
}

// A reset at Executing to Idle that fails with extended error 0 completes
// the transition; with bit 0 it fails with OMX_ErrorUnsupportedSetting.
void FailedResetAtExecutingToIdle() {
    for (int32_t ext : {0, 1}) {
        script() = Script{};
        g_heard = Heard{};
        Enc e;
        REQUIRE(e.open(1, 1));
        script().controlResult[MFI_RESET] = {-1, ext};
        const size_t before = count(OMX_EventCmdComplete, OMX_CommandStateSet);
        e.c()->SendCommand(e.h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
        if (ext == 0) {
            CHECK(wait_board([&] { return count(OMX_EventCmdComplete, OMX_CommandStateSet) > before; }));
            CHECK(e.p()->tBase.tCurState == OMX_StateIdle);
        } else {
            CHECK(wait_board([] { return count(OMX_EventError, (OMX_U32)OMX_ErrorUnsupportedSetting) == 1; }));
            CHECK(e.p()->tBase.tCurState == OMX_StateExecuting);
        }
        CHECK(e.close());
    }
}

// MFI_SETPARAMS failing at codec creation with extended error 0x8000 fails
// Loaded to Idle with OMX_ErrorUndefined and leaves no codec or handle; a
// retry reaches Idle with a new codec.
void RefusedSetParamsAtCreation() {
    Enc e;
    REQUIRE(e.create(1, 1));
    script().controlResult[MFI_SETPARAMS] = {-1, 0x8000};
    CHECK(!e.to_idle());
    CHECK(count(OMX_EventError, (OMX_U32)OMX_ErrorUndefined) == 1u);
    CHECK(e.p()->tBase.tCurState == OMX_StateLoaded);
    CHECK(e.p()->pVidEncHandle == nullptr);
    CHECK(e.p()->bCodecCreated == 0u);
    for (int n = 0; n < 4; ++n) CHECK(e.p()->tVideoCompRMParmas.hResourceHandles[n] == nullptr);
    const size_t before = count(OMX_EventCmdComplete, OMX_CommandStateSet);
    e.c()->SendCommand(e.h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
    CHECK(wait_board([&] { return count(OMX_EventCmdComplete, OMX_CommandStateSet) > before; }));
    CHECK(e.p()->tBase.tCurState == OMX_StateIdle);
    CHECK(script().creates == 2);
    CHECK(e.close());
}

// A page-mode input cropped by nOffset = 2 x S + 4 with 2-D dimensions of
// A = 160 lines (nFrameHeight 144): luma at pBuffer + nOffset, chroma at
// pBuffer + S x (A + 1) + 4.
void PageModeChromaWithTheClientsLines() {
    Enc e;
    e.lumaBase = kPage + 0x1000000u;
    REQUIRE(e.create(1, 2));
    OMX_VK_PARAM_2DBUFFERALLOCDIMENSION t = {};
    t.nSize = sizeof t;
    t.nVersion.nVersion = 0x101;
    t.nPortIndex = 0;
    t.nWidth = 176;
    t.nHeight = 160;
    REQUIRE(e.c()->SetParameter(e.h, OMX_INDEXTYPE(0x7F000057), &t) == OMX_ErrorNone);
    REQUIRE(e.to_idle());
    REQUIRE(e.state(OMX_StateExecuting));
    e.fill_all();
    constexpr uint32_t S = 176, A = 160, O = 2 * S + 4;
    e.empty(0, 38016, 0, O);
    REQUIRE(wait_board([] { return script().calls.size() == 2; }));
    const Call& c = script().calls[1];
    CHECK(c.plane[0].memType == MFI_MEMTYPE_TILEDPAGE && c.plane[1].memType == MFI_MEMTYPE_TILEDPAGE);
    CHECK(uint32_t(uintptr_t(c.plane[0].buf)) == kPage + 0x1000000u + O);
    CHECK(uint32_t(uintptr_t(c.plane[1].buf)) == kPage + 0x1000000u + S * (A + 1) + 4);
    CHECK(c.plane[1].bufSize.bytes == 176 * 144 / 2);
    CHECK(e.close());
}

void (*const kCases[])() = {Bit13FailureMapsOnlyThisCallsResults, FirstFrameAfterTheHeadersGetsHeaderMode0,
                            EosFrameReleasedInItsOwnCall,         HeldFramesComeBackFromDrainCalls,
                            FailedResetAtExecutingToIdle,         RefusedSetParamsAtCreation,
                            PageModeChromaWithTheClientsLines};
static_assert(sizeof kCases / sizeof kCases[0] == kNumCases, "one command per case");

void startup(uintptr_t, uintptr_t) {
    if (Ipc_start() < 0) return;
    for (const char* peer : {"MPU", "SysM3"})
        while (Ipc_attach(MultiProc_getId(peer)) < 0) Thalos_TaskYield();
    *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 1;
    VKMM_OSAL_SetTraceGroup(VKMM_OSAL_TRACEGRP_OMX | VKMM_OSAL_TRACEGRP_VIDENC);
    if (RM_Init() != RM_STATUS_SUCCESS) return;
    BaseImage_MvxhdFrameworkInit();
    ctl()[kReady] = 1;
    for (;;) {
        const uint32_t cmd = ctl()[kCommand];
        if (cmd != kCmdNone) {
            ctl()[kCommand] = kCmdNone;
            ctl()[kFailures] = 0;
            std::memset(reinterpret_cast<void*>(uintptr_t(kControl + kTextOffset)), 0, kTextSize);
            script() = Script{};
            g_heard = Heard{};
            if (cmd >= kCmdFirst && cmd < kCmdFirst + kNumCases) kCases[cmd - kCmdFirst]();
            Kbx_SystemFlush();
            ctl()[kDone] = cmd;
        }
        Thalos_TaskSleep(1);
    }
}

}  // namespace

THALOS_STATIC_TASK(mpeg4venc_script_task, "mpeg4venc_script", startup, 5, 32768);

int main() { Thalos_Start(); }
