// A test image of AppM3: the H.264 encoder's data path and command side
// against a scripted encoder. This image's engine table puts a scripted codec
// in the row "mvxhd_h264enc", so that every answer no real encode gives can
// be driven (a frame kept without bytes, bytes without a released frame,
// identities the component never gave, a data-sync overflow, a failed
// process call, a refused MFI_SETPARAMS) and what the codec receives can be
// checked (plane addresses and sizes, the HRD figures). Every case ends with
// every header back with the client. The image runs beside the host's link
// image (its power-manager server serves the resource plug-ins) and the
// SysM3 stand-in; the board test starts one case per command and reads the
// failed checks back (h264venc_script_control.h).

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Ipc.h"
#include "MultiProc.h"
#include "baseimage_frwkconfig.h"
#include "h264venc_script_control.h"
#include "h264venc_status_echo.h"
#include "videnc_script_client.h"
#include "image.h"
#include "kbx.h"
#include "omx_h264venc.h"
#include "resource_manager.h"
#include "thalos.h"
#include "vkmm_osal.h"

extern "C" OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE*, OMX_STRING, OMX_PTR, OMX_CALLBACKTYPE*);
extern "C" OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE);

namespace {

using namespace h264vencscript;
using namespace videncscript;

// ---- the scripted codec -------------------------------------------------------------------

struct Call {
    int32_t frameId;
    MFI_SingleBufDesc plane[2];
    MFI_SingleBufDesc out;
};

struct Answer {
    int32_t ret = 0, extendedError = 0, bytes = 0, kind = 1, released = 0;
};

struct Script {
    std::map<int32_t, int32_t> controlResult;   // by command: the result of the next call (then 0)
    // process: the answer for a call; the default releases every frame at
    // once with 100 bytes, the header call gives 20 bytes, a drain call the
    // 10 bytes of the end units.
    std::function<Answer(const Call&)> process;
    std::function<void(VIDENC2_DynParams*)> inProcess;   // runs inside the call
    std::vector<Call> calls;
    std::vector<int32_t> controls;
    H264ENC_CreateParams created{};
    VIDENC2_DynParams dyn{};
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
    if (p != nullptr && p->size == int32_t(sizeof(H264ENC_CreateParams))) std::memcpy(&script().created, p, sizeof(H264ENC_CreateParams));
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
    if (script().inProcess) script().inProcess(&script().dyn);
    Answer a;
    if (script().process) {
        a = script().process(c);
    } else if (c.frameId == OMX_H264VE_HEADER_FRAME_ID) {
        a.bytes = 20;
    } else if (c.frameId == 0) {
        a.bytes = 10;
    } else {
        a.bytes = 100;
        a.released = c.frameId;
    }
    oa->extendedError = a.extendedError;
    oa->bytesProduced = a.bytes;
    oa->frameKind = a.kind;
    oa->releasedIds[0] = a.released;
    oa->releasedIds[1] = 0;
    return a.ret;
}

// The status echoes what the codec was given, so that the component's
// copy-back changes nothing.
int32_t control(IALG_Handle, MFI_Cmd id, VIDENC2_DynParams* d, VIDENC2_CodecStatus* st) {
    script().controls.push_back(id);
    auto* s = reinterpret_cast<H264ENC_Status*>(st);
    if (id == MFI_SETPARAMS && d != nullptr) script().dyn = *d;
    if (id == MFI_GETSTATUS && st->size == int32_t(sizeof(H264ENC_Status)))
        h264venctest::echo_status(script().created, script().dyn, *reinterpret_cast<const H264ENC_DynParams*>(d), s);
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
    auto it = script().controlResult.find(id);
    if (it == script().controlResult.end()) return 0;
    const int32_t r = it->second;
    script().controlResult.erase(it);
    if (r != 0) st->extendedError = int32_t(MFI_EXTERR_FATALERROR);
    return r;
}

}  // namespace

IVIDENC2_Fxns SCRIPTENC_FXNS = {
    {&SCRIPTENC_FXNS, alg_nop, alg_alloc, nullptr, alg_nop, alg_free, alg_init, nullptr, num_alloc},
    process,
    control,
};

namespace {

const char* const kEncTypes[] = {VIDENC2_INTERFACE_TYPE, nullptr};
Engine_AlgTableEntry g_vidsvrAlgs[] = {
    {"mvxhd_h264enc", 0x4D580002u, &SCRIPTENC_FXNS.ialg, nullptr, kEncTypes, 1, 0, 0, nullptr, nullptr},
    {nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
};
Engine_AlgTableEntry g_localAlgs[] = {{nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr}};

}  // namespace

Engine_TableEntry Engine_config[] = {
    {"mvxhd_vidsvr", g_vidsvrAlgs, nullptr, nullptr, 1, 0},
    {"local", g_localAlgs, nullptr, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, 0, 0},
};

// ---- the client -------------------------------------------------------------------------

namespace {

// An H.264 encoder client.
struct Enc : Client<OMX_H264VE_PVTTYPE> {
    Enc() { name = OMX_H264VE_COMPONENT_NAME; }
};

// Headers wait while only outputs are queued; a frame the codec keeps
// without bytes puts the output back at the front of its queue, where the
// next frame's call finds it.
void HeadersWaitAndAKeptFrameReusesItsOutput() {
    Enc e;
    REQUIRE(e.open(2, 2));
    script().process = [](const Call& c) {
        Answer a;
        if (c.frameId == OMX_H264VE_HEADER_FRAME_ID) a.bytes = 20;
        if (c.frameId == 2) {   // frame 1 was kept: both now
            a.bytes = 100;
            a.released = 1;
            a.kind = 3;
        }
        return a;
    };
    e.fill_all();
    Thalos_TaskSleep(20);
    CHECK(script().calls.empty());
    e.empty(0);
    REQUIRE(wait_board([] { return script().calls.size() == 2; }));
    CHECK(script().calls[0].frameId == OMX_H264VE_HEADER_FRAME_ID);
    CHECK(script().calls[0].out.bufSize.bytes == 256);
    CHECK(script().calls[0].out.memType == MFI_MEMTYPE_RAW);
    REQUIRE(g_heard.filled.size() == 1u);
    CHECK(g_heard.filledFlags[0] & OMX_BUFFERFLAG_CODECCONFIG);
    CHECK(g_heard.filledLen[0] == 20u);
    e.empty(1);
    REQUIRE(wait_board([] { return script().calls.size() == 3; }));
    REQUIRE(wait_board([] { return g_heard.filled.size() == 2; }));
    // The output of the kept frame's call is the one of the next call.
    CHECK(script().calls[1].out.buf == script().calls[2].out.buf);
    CHECK(g_heard.filledLen[1] == 100u);
    CHECK(g_heard.filledStamp[1] == 1000);
    CHECK(g_heard.filledFlags[1] & OMX_BUFFERFLAG_SYNCFRAME);
    CHECK(g_heard.emptied.size() == 1u);
    // Idle hands the held frame back, with nOffset 0.
    CHECK(e.close());
    expect_back(2, 2, __LINE__);
    for (OMX_U32 off : g_heard.emptiedOffset) CHECK(off == 0u);
}

// Bytes without a released frame reach the host on the output; a released
// identifier the component never gave is ignored.
void StrayBytesReachTheHostAndUnknownIdsAreIgnored() {
    Enc e;
    REQUIRE(e.open(3, 3));
    script().process = [](const Call& c) {
        Answer a;
        if (c.frameId == OMX_H264VE_HEADER_FRAME_ID) a.bytes = 20;
        if (c.frameId == 1) a.bytes = 50;          // bytes, no frame released
        if (c.frameId == 2) a.released = 9;        // never given
        if (c.frameId == 3) {
            a.released = 1;
            a.bytes = 30;
        }
        return a;
    };
    e.fill_all();
    e.empty(0);
    REQUIRE(wait_board([] { return g_heard.filled.size() == 2; }));
    CHECK(g_heard.filledLen[1] == 50u);
    CHECK(g_heard.filledStamp[1] == 1000);
    e.empty(1);
    REQUIRE(wait_board([] { return script().calls.size() == 3; }));
    Thalos_TaskSleep(10);
    CHECK(g_heard.filled.size() == 2u);
    CHECK(g_heard.emptied.empty());
    e.empty(2);
    REQUIRE(wait_board([] { return g_heard.emptied.size() == 1; }));
    CHECK(g_heard.emptied[0] == e.in[0]);
    REQUIRE(g_heard.filled.size() == 3u);
    CHECK(g_heard.filledLen[2] == 30u);
    CHECK(e.close());
    expect_back(3, 3, __LINE__);
}

// The codec asks for another output buffer in the data-sync mode: the
// client hears OMX_ErrorOverflow and the codec gets no buffer.
void DataSyncOverflowIsReported() {
    Enc e;
    REQUIRE(e.open(1, 2));
    static int32_t desc[6];
    script().inProcess = [](VIDENC2_DynParams* d) {
        if (script().calls.size() != 2) return;
        for (int k = 0; k < 6; ++k) desc[k] = 7;
        d->getBufferCallback(d->getBufferArg, desc);
    };
    e.fill_all();
    e.empty(0);
    REQUIRE(wait_board([] { return count(OMX_EventError, (OMX_U32)OMX_ErrorOverflow) == 1; }));
    CHECK(desc[2] == 0 && desc[3] == 0);
    CHECK(reinterpret_cast<void*>(script().dyn.getBufferCallback) == reinterpret_cast<void*>(_OMX_H264VE_DataSyncGetBuffer));
    CHECK(e.close());
    expect_back(1, 2, __LINE__);
}

// End of stream: with the end-of-sequence mask a drain call owes the end
// units on an EOS output; with the mask 0 and no frame held the next output
// goes out empty with EOS. Either way the codec is reset, the buffer-flag
// event follows, and the next frame starts with fresh headers.
void EndOfStreamWithAndWithoutEndUnits() {
    for (int masked = 1; masked >= 0; --masked) {
        g_heard = Heard{};
        script() = Script{};
        Enc e;
        REQUIRE(e.create(2, 3));
        if (!masked) {
            e.p()->tVedEncStaticParams.nalUnitControl.nalMaskEndOfSequence = 0;
            e.p()->bEndOfSequenceNal = 0;
        }
        REQUIRE(e.to_idle());
        REQUIRE(e.state(OMX_StateExecuting));
        e.fill_all();
        e.empty(0);
        e.empty(1, 0, OMX_BUFFERFLAG_EOS);
        REQUIRE(wait_board([] { return count(OMX_EventBufferFlag, 1) == 1; }));
        REQUIRE(g_heard.filled.size() == 3u);
        CHECK(g_heard.filledFlags[2] & OMX_BUFFERFLAG_EOS);
        CHECK(g_heard.filledLen[2] == (masked ? 10u : 0u));
        CHECK(g_heard.data2.back() == OMX_BUFFERFLAG_EOS);
        bool drained = false, reset = false;
        for (const Call& c : script().calls) drained = drained || (c.frameId == 0 && c.plane[0].buf == nullptr);
        for (int32_t id : script().controls) reset = reset || id == MFI_RESET;
        CHECK(drained == bool(masked));
        CHECK(reset);
        // A new stream: headers first again.
        const size_t before = script().calls.size();
        e.fill(g_heard.filled[0]);
        e.fill(g_heard.filled[1]);
        e.empty(0);
        REQUIRE(wait_board([&] { return script().calls.size() == before + 2; }));
        CHECK(script().calls[before].frameId == OMX_H264VE_HEADER_FRAME_ID);
        CHECK(e.close());
    }
}

// The planes the codec receives: an 8-bit tiled input cropped by nOffset,
// then refusals of a luma plane in the 16-bit view and of an output in a
// tiled view, each with its buffers back.
void InputDescriptionsAndRefusedViews() {
    {
        Enc e;
        REQUIRE(e.open(1, 2));
        e.fill_all();
        e.empty(0, 1000, 0, 3 * 4096 + 8);
        REQUIRE(wait_board([] { return script().calls.size() == 2; }));
        const Call& c = script().calls[1];
        CHECK(uint32_t(uintptr_t(c.plane[0].buf)) == kLuma8 + 3 * 16384 + 8);
        CHECK(uint32_t(uintptr_t(c.plane[1].buf)) == kChroma16 + 1 * 32768 + 8);
        CHECK(c.plane[0].memType == MFI_MEMTYPE_TILED8);
        CHECK(c.plane[1].memType == MFI_MEMTYPE_TILED16);
        CHECK(c.plane[0].bufSize.tileMem.width == 176 && c.plane[0].bufSize.tileMem.height == 144);
        CHECK(c.plane[1].bufSize.tileMem.width == 88 && c.plane[1].bufSize.tileMem.height == 72);
        CHECK(c.out.memType == MFI_MEMTYPE_TILEDPAGE && c.out.bufSize.bytes == 176 * 144);
        CHECK(e.close());
    }
    g_heard = Heard{};
    script() = Script{};
    {
        Enc e;
        e.lumaBase = kPage + 0x1000000u;   // a one-dimensional input
        REQUIRE(e.open(1, 2));
        e.fill_all();
        e.empty(0);
        REQUIRE(wait_board([] { return script().calls.size() == 2; }));
        const Call& c = script().calls[1];
        CHECK(c.plane[0].memType == MFI_MEMTYPE_TILEDPAGE && c.plane[1].memType == MFI_MEMTYPE_TILEDPAGE);
        CHECK(uint32_t(uintptr_t(c.plane[0].buf)) == kPage + 0x1000000u);
        CHECK(c.plane[0].bufSize.bytes == 176 * 144);
        CHECK(uint32_t(uintptr_t(c.plane[1].buf)) == kPage + 0x1000000u + 4096u * 144u);
        CHECK(c.plane[1].bufSize.bytes == 176 * 144 / 2);
        CHECK(e.close());
    }
    g_heard = Heard{};
    script() = Script{};
    {
        Enc e;
        e.lumaBase = kChroma16;   // luma in the 16-bit view
        REQUIRE(e.open(1, 2));
        e.fill_all();
        e.empty(0);
        REQUIRE(wait_board([] { return count(OMX_EventError, (OMX_U32)OMX_ErrorUnsupportedSetting) == 1; }));
        CHECK(script().calls.size() == 1u);   // the headers only
        CHECK(g_heard.emptied.size() == 1u);
        CHECK(e.close());
        expect_back(1, 2, __LINE__);
    }
    g_heard = Heard{};
    script() = Script{};
    {
        Enc e;
        e.outBase = kLuma8 + 0x800000u;   // outputs in the 8-bit tiled view
        REQUIRE(e.open(1, 2));
        e.fill_all();
        e.empty(0);
        REQUIRE(wait_board([] { return count(OMX_EventError, (OMX_U32)OMX_ErrorUnsupportedSetting) == 1; }));
        CHECK(g_heard.emptied.size() == 1u);
        CHECK(script().calls.size() == 1u);   // the headers only
        CHECK(g_heard.filled.size() == 1u);   // the headers
        CHECK(e.close());
        expect_back(1, 2, __LINE__);
    }
}

// A process call that fails releases the accelerator and SL2 first (another
// client gets the accelerator at once) and puts the output back; the client
// hears the report's code.
void FailedProcessReleasesTheAccelerator() {
    Enc e;
    REQUIRE(e.open(1, 2));
    script().process = [](const Call& c) {
        Answer a;
        if (c.frameId == OMX_H264VE_HEADER_FRAME_ID) a.bytes = 20;
        if (c.frameId == 1) {
            a.ret = -1;
            a.extendedError = int32_t(MFI_EXTERR_FATALERROR);
        }
        return a;
    };
    e.fill_all();
    e.empty(0);
    REQUIRE(wait_board([] { return count(OMX_EventError, (OMX_U32)OMX_ErrorUndefined) == 1; }));
    int key = 0;
    RM_ClientParams cp = {sizeof(RM_ClientParams), 0, &key, 0, 0, 0};
    RM_ClientHandle* other = nullptr;
    REQUIRE(RM_RegisterClient(&cp, &other) == RM_STATUS_SUCCESS);
    RM_ResourceParams rp = {};
    rp.nSize = sizeof rp;
    rp.bBlocking = 1;
    RM_MVXHD_ResParam req = {sizeof(RM_MVXHD_ResParam), 0, 100, 10};
    RM_ClientConfig cfg = {};
    cfg.nSize = sizeof cfg;
    cfg.eResourceId = RM_RESOURCE_MVXHD;
    cfg.pExtResourceParams = &req;
    RM_ResourceHandle* accel = nullptr;
    REQUIRE(RM_GetResourceHandle(other, &rp, &cfg, &accel) == RM_STATUS_SUCCESS);
    RM_ResourceStatus st = {sizeof(RM_ResourceStatus), 0, 0, nullptr};
    const uint32_t t0 = Thalos_ClockGetTicks();
    CHECK(RM_AcquireResource(other, accel, &st) == RM_STATUS_SUCCESS);
    CHECK(Thalos_ClockGetTicks() - t0 < 10);
    RM_ReleaseResource(other, accel);
    RM_FreeResourceHandle(other, accel);
    RM_DeRegisterClient(other);
    CHECK(e.close());
    expect_back(1, 2, __LINE__);
}

// With rcMethod 1 and 64001 bit/s the derived HRD size and initial level
// are 32000 in what the codec is created with.
void HrdFiguresFromTheBitRate() {
    Enc e;
    REQUIRE(e.create(1, 1));
    e.p()->tVedEncStaticParams.rateControl.rcMethod = 1;
    e.p()->tVedEncDynParams.videnc2DynamicParams.bitrateTarget = 64001;
    REQUIRE(e.to_idle());
    CHECK(script().created.rateControl.hrdBufferBits == 32000);
    CHECK(script().created.rateControl.hrdInitialFill == 32000);
    CHECK(script().created.rateControl.rcGroupPreset == 1);
    CHECK(e.close());
}

// A refused MFI_SETPARAMS at Loaded to Idle undoes the step (codec and
// handles deleted); the component stays in Loaded and a retry succeeds.
void RefusedSetParamsUndoesLoadedToIdle() {
    Enc e;
    REQUIRE(e.create(1, 1));
    script().controlResult[MFI_SETPARAMS] = -1;
    CHECK(!e.to_idle());
    CHECK(count(OMX_EventError, (OMX_U32)OMX_ErrorUndefined) == 1u);
    CHECK(e.p()->tBase.tCurState == OMX_StateLoaded);
    CHECK(e.p()->pVidEncHandle == nullptr);
    CHECK(e.p()->bCodecCreated == 0u);
    for (int n = 0; n < 4; ++n) CHECK(e.p()->tVideoCompRMParmas.hResourceHandles[n] == nullptr);
    CHECK(script().creates == 1);
    // Again: the buffers are already there.
    const size_t before = count(OMX_EventCmdComplete, OMX_CommandStateSet);
    e.c()->SendCommand(e.h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
    CHECK(wait_board([&] { return count(OMX_EventCmdComplete, OMX_CommandStateSet) > before; }));
    CHECK(e.p()->tBase.tCurState == OMX_StateIdle);
    CHECK(script().creates == 2);   // a new codec in place of the deleted one
    CHECK(e.close());
}

// SL2 held by another client past its time-out: the control call of Loaded
// to Idle gives the accelerator back, never calls the codec, and the step
// fails with OMX_ErrorInsufficientResources; once SL2 is free a retry
// reaches Idle, and the accelerator is free between the steps.
void Sl2HeldByAnotherClientFailsTheControlCall() {
    int key = 0;
    RM_ClientParams cp = {sizeof(RM_ClientParams), 0, &key, 0, 0, 0};
    RM_ClientHandle* other = nullptr;
    REQUIRE(RM_RegisterClient(&cp, &other) == RM_STATUS_SUCCESS);
    RM_ResourceParams rp = {};
    rp.nSize = sizeof rp;
    rp.bBlocking = 1;
    RM_ClientConfig cfg = {};
    cfg.nSize = sizeof cfg;
    cfg.eResourceId = RM_RESOURCE_SL2;
    RM_ResourceHandle* sl2 = nullptr;
    REQUIRE(RM_GetResourceHandle(other, &rp, &cfg, &sl2) == RM_STATUS_SUCCESS);
    RM_ResourceStatus st = {sizeof(RM_ResourceStatus), 0, 0, nullptr};
    REQUIRE(RM_AcquireResource(other, sl2, &st) == RM_STATUS_SUCCESS);
    {
        Enc e;
        REQUIRE(e.create(1, 1));
        CHECK(!e.to_idle());
        CHECK(count(OMX_EventError, (OMX_U32)OMX_ErrorInsufficientResources) == 1u);
        CHECK(script().controls.empty());
        CHECK(e.p()->tBase.tCurState == OMX_StateLoaded);
        CHECK(e.p()->pVidEncHandle == nullptr);
        // The accelerator is not held by the encoder.
        RM_ClientConfig acfg = cfg;
        acfg.eResourceId = RM_RESOURCE_MVXHD;
        RM_MVXHD_ResParam req = {sizeof(RM_MVXHD_ResParam), 0, 100, 10};
        acfg.pExtResourceParams = &req;
        RM_ResourceHandle* accel = nullptr;
        REQUIRE(RM_GetResourceHandle(other, &rp, &acfg, &accel) == RM_STATUS_SUCCESS);
        const uint32_t t0 = Thalos_ClockGetTicks();
        CHECK(RM_AcquireResource(other, accel, &st) == RM_STATUS_SUCCESS);
        CHECK(Thalos_ClockGetTicks() - t0 < 10);
        RM_ReleaseResource(other, accel);
        RM_FreeResourceHandle(other, accel);
        REQUIRE(RM_ReleaseResource(other, sl2) == RM_STATUS_SUCCESS);
        const size_t before = count(OMX_EventCmdComplete, OMX_CommandStateSet);
        e.c()->SendCommand(e.h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
        CHECK(wait_board([&] { return count(OMX_EventCmdComplete, OMX_CommandStateSet) > before; }));
        CHECK(e.p()->tBase.tCurState == OMX_StateIdle);
        CHECK(e.close());
    }
    RM_FreeResourceHandle(other, sl2);
    RM_DeRegisterClient(other);
}

// The scripted codec answers the stream headers and keeps every frame it is
// given, so each frame holds its slot.
void codec_keeps_every_frame() {
    script().process = [](const Call& c) {
        Answer a;
        if (c.frameId == OMX_H264VE_HEADER_FRAME_ID) a.bytes = 20;
        return a;
    };
}

// Every slot taken when a frame arrives: the frame is refused with
// OMX_ErrorInsufficientResources before the codec sees it, the output goes
// back to its queue, and a return to Idle hands every buffer back. With as
// many slots as input buffers no client sequence takes the last slot while a
// frame is queued, so the test takes it in the codec's place.
void EverySlotTakenRefusesTheFrame() {
    Enc e;
    REQUIRE(e.open(2, 2));
    codec_keeps_every_frame();
    e.fill_all();
    e.empty(0);
    REQUIRE(wait_board([] { return script().calls.size() == 2; }));
    CHECK(e.p()->pCodecInBufferArray[0].bInUse == 1);
    e.p()->pCodecInBufferArray[1].bInUse = 1;
    e.empty(1);
    REQUIRE(wait_board([] { return count(OMX_EventError, (OMX_U32)OMX_ErrorInsufficientResources) == 1; }));
    CHECK(script().calls.size() == 2u);   // the refused frame never reached the codec
    CHECK(g_heard.emptied.empty());
    CHECK(g_heard.filled.size() == 1u);   // the headers; the other output is queued again
    e.p()->pCodecInBufferArray[1].bInUse = 0;
    CHECK(e.close());
    expect_back(2, 2, __LINE__);
}

// The input port reconfigured in Executing with more buffers: each new
// frame gets a slot of its own, known to the codec by its own identifier.
void MoreInputsAfterAPortReconfiguration() {
    Enc e;
    REQUIRE(e.open(1, 3));
    codec_keeps_every_frame();
    e.fill_all();
    e.empty(0);
    REQUIRE(wait_board([] { return script().calls.size() == 2; }));
    size_t before = count(OMX_EventCmdComplete, OMX_CommandPortDisable);
    e.c()->SendCommand(e.h, OMX_CommandPortDisable, 0, nullptr);
    REQUIRE(wait_board([] { return g_heard.emptied.size() == 1; }));
    for (auto* b : e.in) e.c()->FreeBuffer(e.h, 0, b);
    e.in.clear();
    REQUIRE(wait_board([&] { return count(OMX_EventCmdComplete, OMX_CommandPortDisable) > before; }));
    OMX_PARAM_PORTDEFINITIONTYPE d;
    memset(&d, 0, sizeof d);
    d.nSize = sizeof d;
    d.nVersion.nVersion = 0x101;
    d.nPortIndex = 0;
    e.c()->GetParameter(e.h, OMX_IndexParamPortDefinition, &d);
    d.nBufferCountActual = 3;
    REQUIRE(e.c()->SetParameter(e.h, OMX_IndexParamPortDefinition, &d) == OMX_ErrorNone);
    before = count(OMX_EventCmdComplete, OMX_CommandPortEnable);
    e.c()->SendCommand(e.h, OMX_CommandPortEnable, 0, nullptr);
    for (OMX_U32 k = 0; k < 3; ++k) REQUIRE(e.use_input(k));
    REQUIRE(wait_board([&] { return count(OMX_EventCmdComplete, OMX_CommandPortEnable) > before; }));
    for (OMX_U32 k = 0; k < 3; ++k) e.empty(k);
    // Fresh headers, then the three frames as 1, 2 and 3.
    REQUIRE(wait_board([] { return script().calls.size() == 6; }));
    CHECK(script().calls[2].frameId == OMX_H264VE_HEADER_FRAME_ID);
    for (int k = 0; k < 3; ++k) CHECK(script().calls[3 + k].frameId == k + 1);
    CHECK(count(OMX_EventError, (OMX_U32)OMX_ErrorInsufficientResources) == 0u);
    CHECK(e.close());
    expect_back(4, 3, __LINE__);
}

// The resource manager refuses the L3 handle (the component's client has
// only three of its six handle places left: the accelerator, SL2 and IPU
// handles take them) or the accelerator handle (no place left): Loaded to
// Idle fails with OMX_ErrorInsufficientResources, the handles made before
// the refusal are deleted and no codec is created; with the places free
// again a retry reaches Idle.
void RefusedHandleAtLoadedToIdle() {
    for (uint32_t nTaken : {3u, 6u}) {
        script() = Script{};
        g_heard = Heard{};
        Enc e;
        REQUIRE(e.create(1, 1));
        RM_ClientHandle* client = e.p()->tVideoCompRMParmas.hClientRMHandle;
        RM_ResourceParams rp = {};
        rp.nSize = sizeof rp;
        rp.bBlocking = 1;
        RM_L3BUS_ResParam l3 = {sizeof(RM_L3BUS_ResParam), 0, 1};
        RM_ClientConfig cfg = {};
        cfg.nSize = sizeof cfg;
        cfg.eResourceId = RM_RESOURCE_L3BUS;
        cfg.pExtResourceParams = &l3;
        std::vector<RM_ResourceHandle*> taken(nTaken);
        for (auto& h : taken) REQUIRE(RM_GetResourceHandle(client, &rp, &cfg, &h) == RM_STATUS_SUCCESS);
        CHECK(!e.to_idle());
        CHECK(count(OMX_EventError, (OMX_U32)OMX_ErrorInsufficientResources) == 1u);
        CHECK(e.p()->tBase.tCurState == OMX_StateLoaded);
        CHECK(script().creates == 0);
        CHECK(e.p()->pVidEncHandle == nullptr);
        for (int n = 0; n < 4; ++n) CHECK(e.p()->tVideoCompRMParmas.hResourceHandles[n] == nullptr);
        CHECK(client->nNumResources == nTaken);
        for (auto* h : taken) CHECK(RM_FreeResourceHandle(client, h) == RM_STATUS_SUCCESS);
        const size_t before = count(OMX_EventCmdComplete, OMX_CommandStateSet);
        e.c()->SendCommand(e.h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
        CHECK(wait_board([&] { return count(OMX_EventCmdComplete, OMX_CommandStateSet) > before; }));
        CHECK(e.p()->tBase.tCurState == OMX_StateIdle);
        CHECK(script().creates == 1);
        CHECK(e.close());
    }
}

// A header call that reports a negative length hands out an empty
// configuration output, never the whole header buffer.
void NegativeHeaderLengthGivesNoHeaderBytes() {
    Enc e;
    REQUIRE(e.open(2, 2));
    script().process = [](const Call& c) {
        Answer a;
        a.bytes = c.frameId == OMX_H264VE_HEADER_FRAME_ID ? -4 : 100;
        if (c.frameId != OMX_H264VE_HEADER_FRAME_ID) a.released = c.frameId;
        return a;
    };
    e.fill_all();
    e.empty(0);
    REQUIRE(wait_board([] { return g_heard.filled.size() == 2; }));
    CHECK(g_heard.filledFlags[0] & OMX_BUFFERFLAG_CODECCONFIG);
    CHECK(g_heard.filledLen[0] == 0u);
    CHECK(g_heard.filledLen[1] == 100u);
    CHECK(e.close());
    expect_back(1, 2, __LINE__);
}

void (*const kCases[])() = {HeadersWaitAndAKeptFrameReusesItsOutput, StrayBytesReachTheHostAndUnknownIdsAreIgnored,
                            DataSyncOverflowIsReported,              EndOfStreamWithAndWithoutEndUnits,
                            InputDescriptionsAndRefusedViews,        FailedProcessReleasesTheAccelerator,
                            HrdFiguresFromTheBitRate,                RefusedSetParamsUndoesLoadedToIdle,
                            Sl2HeldByAnotherClientFailsTheControlCall, EverySlotTakenRefusesTheFrame,
                            MoreInputsAfterAPortReconfiguration,       RefusedHandleAtLoadedToIdle,
                            NegativeHeaderLengthGivesNoHeaderBytes};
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

THALOS_STATIC_TASK(h264venc_script_task, "h264venc_script", startup, 5, 32768);

int main() { Thalos_Start(); }
