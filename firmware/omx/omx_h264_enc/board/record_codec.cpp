// A recording H.264 encoder in place of the firmware's codec table: every
// MFI_SETPARAMS and process call is kept in a list a board test reads
// (H264EncRecord_*), the status echoes what the codec was given (so the
// component's copy-back changes nothing), and each frame is released at
// once with a few bytes. The accelerator is never touched.
#include <cstring>

#include "engine.h"
#include "h264venc_status_echo.h"
#include "omx_h264venc.h"
#include "videnc2.h"

#define RECORD_API extern "C" __attribute__((visibility("default")))

namespace {

struct Entry {
    int32_t kind;   // 0 MFI_SETPARAMS, 1 process
    int32_t frameId;
    int32_t bitrateTarget, hrdBufferBits, outFrameRateMilli, frameForce, headerMode;
    int8_t qp[9];
};
constexpr uint32_t kMax = 4096;
Entry g_log[kMax];
uint32_t g_count = 0;
H264ENC_CreateParams g_created{};
H264ENC_DynParams g_dyn{};

void note(const Entry& e) {
    if (g_count < kMax) g_log[g_count++] = e;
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
    if (p != nullptr && p->size == int32_t(sizeof(H264ENC_CreateParams))) std::memcpy(&g_created, p, sizeof g_created);
    return IALG_EOK;
}
int32_t alg_free(IALG_Handle a, IALG_MemRec* m) {
    m[0] = reinterpret_cast<Inst*>(a)->rec;
    return 1;
}
void alg_nop(IALG_Handle) {}

int32_t process(IALG_Handle, VIDENC2_FrameBufDesc*, VIDENC2_StreamBufDesc*, VIDENC2_FrameInArgs* ia,
                VIDENC2_FrameOutArgs* oa) {
    Entry e{};
    e.kind = 1;
    e.frameId = ia->frameId;
    note(e);
    oa->extendedError = 0;
    oa->bytesProduced = ia->frameId == OMX_H264VE_HEADER_FRAME_ID ? 20 : ia->frameId == 0 ? 10 : 100;
    oa->frameKind = 1;
    oa->releasedIds[0] = ia->frameId == OMX_H264VE_HEADER_FRAME_ID ? 0 : ia->frameId;
    oa->releasedIds[1] = 0;
    return 0;
}

int32_t control(IALG_Handle, MFI_Cmd id, VIDENC2_DynParams* d, VIDENC2_CodecStatus* st) {
    if (id == MFI_SETPARAMS && d != nullptr && d->size == int32_t(sizeof(H264ENC_DynParams))) {
        std::memcpy(&g_dyn, d, sizeof g_dyn);
        const H264ENC_RateControlGroup& rc = g_dyn.rateControl;
        Entry e{};
        e.kind = 0;
        e.bitrateTarget = d->bitrateTarget;
        e.hrdBufferBits = rc.hrdBufferBits;
        e.outFrameRateMilli = d->outFrameRateMilli;
        e.frameForce = d->frameForce;
        e.headerMode = d->headerMode;
        const int8_t qp[9] = {rc.iQp, rc.iQpMax, rc.iQpMin, rc.pQp, rc.pQpMax, rc.pQpMin, rc.bQpOffset, rc.bQpMax, rc.bQpMin};
        std::memcpy(e.qp, qp, sizeof qp);
        note(e);
    }
    auto* s = reinterpret_cast<H264ENC_Status*>(st);
    if (id == MFI_GETSTATUS && st->size == int32_t(sizeof(H264ENC_Status)))
        h264venctest::echo_status(g_created, g_dyn.videnc2DynamicParams, g_dyn, s);
    if (id == MFI_GETBUFINFO) {
        st->minInBufCount = 2;
        st->minOutBufCount = 1;
        st->inBufMemType[0] = MFI_MEMTYPE_TILED8;
        st->inBufMemType[1] = MFI_MEMTYPE_TILED16;
        st->outBufMemType[0] = MFI_MEMTYPE_RAW;
    }
    st->extendedError = 0;
    return 0;
}

IVIDENC2_Fxns RECORDENC_FXNS = {
    {&RECORDENC_FXNS, alg_nop, alg_alloc, nullptr, alg_nop, alg_free, alg_init, nullptr, num_alloc},
    process,
    control,
};

const char* const kEncTypes[] = {VIDENC2_INTERFACE_TYPE, nullptr};
Engine_AlgTableEntry g_vidsvrAlgs[] = {
    {"mvxhd_h264enc", 0x4D580001u, &RECORDENC_FXNS.ialg, nullptr, kEncTypes, 1, 0, 0, nullptr, nullptr},
    {nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
};
Engine_AlgTableEntry g_localAlgs[] = {{nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr}};

}  // namespace

Engine_TableEntry Engine_config[] = {
    {"mvxhd_vidsvr", g_vidsvrAlgs, nullptr, nullptr, 1, 0},
    {"local", g_localAlgs, nullptr, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, 0, 0},
};

// What the codec was given, in order: entry k's kind (0 MFI_SETPARAMS, 1
// process), frame id, bit rate, HRD size, frame rate (per 1000 s), forced
// frame, header mode and the nine QP values.
RECORD_API uint32_t H264EncRecord_count(void) { return g_count; }
RECORD_API int32_t H264EncRecord_word(uint32_t k, uint32_t field) {
    if (k >= g_count) return 0;
    const Entry& e = g_log[k];
    const int32_t w[7] = {e.kind, e.frameId, e.bitrateTarget, e.hrdBufferBits, e.outFrameRateMilli, e.frameForce,
                          e.headerMode};
    if (field < 7) return w[field];
    if (field < 16) return e.qp[field - 7];
    return 0;
}
