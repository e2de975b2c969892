// An AppM3 test image for the remote-command board test: it starts the
// messaging stack and attaches as the application task does, runs the
// tiled-memory client's start-up (the host's heaps), serves "RSrv_AppTest"
// for the host's calls, then allocates tiled blocks through the host's
// "ParqetMgr:REMOTE" (the stub path) and through the host process's
// callback server, and calls that server's functions. What it sees goes to
// the control words of rcm_board_control.h.
#include <cstring>

#include "Ipc.h"
#include "MultiProc.h"
#include "RcmClient.h"
#include "RcmServer.h"
#include "image.h"
#include "kbx.h"
#include "memmgr.h"
#include "memplugin.h"
#include "rcm_board_control.h"
#include "thalos.h"

using namespace rcmboard;

namespace {

void attach_all() {
    const uint16_t peers[] = {MultiProc_getId("MPU"), MultiProc_getId("SysM3")};
    bool done;
    do {
        done = true;
        for (uint16_t p : peers) {
            if (!Ipc_isAttached(p) && Ipc_attach(p) < 0) done = false;
        }
        if (!done) Thalos_TaskYield();
    } while (!done);
}

void error() { ctl()[kCbErrors] = ctl()[kCbErrors] + 1; }

// (a, b) -> a + b, with a * b into word 2.
int32_t fw_sum(uint32_t size, uint32_t* data) {
    if (size < 12) return -1;
    data[2] = data[0] * data[1];
    return int32_t(data[0] + data[1]);
}
int32_t fw_fail(uint32_t, uint32_t*) { return -9; }

void serve() {
    RcmServer_init();
    RcmServer_PoolDesc pool = {"General Pool", 3, 3, 0, 0, ""};
    RcmServer_Params p;
    RcmServer_Params_init(&p);
    p.workerPoolCount = 1;
    p.workerPools = &pool;
    RcmServer_Handle s = nullptr;
    uint32_t idx;
    if (RcmServer_create(kAppServer, &p, &s) < 0 || RcmServer_addSymbol(s, "fw_sum", fw_sum, &idx) < 0 ||
        RcmServer_addSymbol(s, "fw_fail", fw_fail, &idx) < 0 || RcmServer_start(s) < 0) {
        error();
        return;
    }
    ctl()[kAppServing] = 1;
}

// Writes a pattern over the first words of each line of a block, as a
// user of the buffer would.
void fill(uint32_t addr, uint32_t stride, uint32_t lines) {
    for (uint32_t l = 0; l < lines; ++l) {
        auto* w = reinterpret_cast<volatile uint32_t*>(uintptr_t(addr + l * stride));
        w[0] = kPattern | l;
    }
}

void stub_path() {
    MemMgr_BlockDesc one = {};
    one.pixelFormat = MEMMGR_PIXEL_FMT_1D;
    one.dim.len = 10000;
    uint32_t a1 = MemMgr_StubAlloc(&one, 1);
    ctl()[kStub1DAddr] = a1;
    ctl()[kStub1DStride] = one.stride;
    ctl()[kStub1DHost] = one.hostWord;
    if (a1) fill(a1, 4, 1);
    MemMgr_BlockDesc two[2] = {};
    two[0].pixelFormat = MEMMGR_PIXEL_FMT_8BIT;
    two[0].dim.area.width = 640;
    two[0].dim.area.height = 480;
    two[1].pixelFormat = MEMMGR_PIXEL_FMT_16BIT;
    two[1].dim.area.width = 320;
    two[1].dim.area.height = 240;
    uint32_t a2 = MemMgr_StubAlloc(two, 2);
    ctl()[kStub2DAddr0] = a2;
    ctl()[kStub2DStride0] = two[0].stride;
    ctl()[kStub2DHost0] = two[0].hostWord;
    ctl()[kStub2DAddr1] = two[1].reserved;
    ctl()[kStub2DHost1] = two[1].hostWord;
    if (a2) fill(a2, 16384, 480);
    ctl()[kStubFree1D] = uint32_t(MemMgr_StubFree(a1));
    ctl()[kStubFree2D] = uint32_t(MemMgr_StubFree(a2));
    ctl()[kStubDone] = 1;
}

void callback_path() {
    RcmClient_Params p;
    RcmClient_Params_init(&p);
    p.heapId = 0;
    RcmClient_Handle c = nullptr;
    while (RcmClient_create(kCbServer, &p, &c) == RCM_CLIENT_NO_SERVER) Thalos_TaskSleep(1);
    if (!c) {
        error();
        return;
    }
    ctl()[kCbRegister] = uint32_t(MemMgr_RegisterRCMClient(kPid, c));
    Thalos_TaskSetEnv(Thalos_TaskSelf(), reinterpret_cast<void*>(uintptr_t(kPid)));
    MemMgr_BlockDesc d = {};
    d.pixelFormat = MEMMGR_PIXEL_FMT_8BIT;
    d.dim.area.width = 256;
    d.dim.area.height = 64;
    uint32_t a2 = uint32_t(reinterpret_cast<uintptr_t>(MemMgr_Alloc(&d, 1)));
    ctl()[kCb2DAddr] = a2;
    ctl()[kCb2DStride] = d.stride;
    ctl()[kCb2DHost] = d.hostWord;
    if (a2) fill(a2, d.stride, 64);
    MemMgr_BlockDesc l = {};
    l.pixelFormat = MEMMGR_PIXEL_FMT_1D;
    l.dim.len = 4096;
    uint32_t a1 = uint32_t(reinterpret_cast<uintptr_t>(MemMgr_Alloc(&l, 1)));
    ctl()[kCb1DAddr] = a1;
    ctl()[kCb1DHost] = l.hostWord;
    if (a1) fill(a1, 4, 1);
    ctl()[kCbFree2D] = MemMgr_Free(reinterpret_cast<void*>(uintptr_t(a2)));
    ctl()[kCbFree1D] = MemMgr_Free(reinterpret_cast<void*>(uintptr_t(a1)));

    // The host functions the remote-call layer calls.
    uint32_t idx = 0;
    RcmClient_MsgBody *m = nullptr, *r = nullptr;
    if (RcmClient_getSymbolIndex(c, "getFxnIndexFromRemote_skel", &idx) == 0 && RcmClient_alloc(c, 160, &m) == 0) {
        m->fxnIdx = idx;
        if (RcmClient_exec(c, m, &r) == 0) ctl()[kCbEventIndex] = r->data[2 + 16];
        else error();
        if (r) RcmClient_free(c, r);
    } else {
        error();
    }
    RcmClient_getSymbolIndex(c, "RPC_SKEL_EventHandler", &idx);
    ctl()[kCbEventLooked] = idx;
    if (RcmClient_getSymbolIndex(c, "fxnExit", &idx) == 0 && RcmClient_alloc(c, 4, &m) == 0) {
        m->fxnIdx = idx;
        r = nullptr;
        ctl()[kCbExit] = uint32_t(RcmClient_exec(c, m, &r));
        if (r) RcmClient_free(c, r);
    } else {
        error();
    }
    uint16_t job = 0;
    if (RcmClient_acquireJobId(c, &job) == 0) ctl()[kCbJob] = job;
    for (uint32_t i = 0; i < 3; ++i) {
        if (RcmClient_alloc(c, 8, &m) < 0) {
            error();
            break;
        }
        m->fxnIdx = ctl()[kCbEventLooked];
        m->poolId = 0x8001;
        m->jobId = job;
        m->data[0] = i;
        if (RcmClient_execCmd(c, m) == 0) ctl()[kCbEventSent] = ctl()[kCbEventSent] + 1;
    }
    ctl()[kCbDone] = 1;
}

// Lines written in each block of the view path.
constexpr uint32_t kViewLines = 32;

// The tiled views through the 2-D memory plug-in (a luma and chroma pair
// of one header) and the client (a 32-bit block, a 1-D block): each block
// gets a pattern at the start of its rows, written through the
// firmware's own address at the block's pitch.
void view_path() {
    MEMPLUGIN_OBJECT* plugin = nullptr;
    if (MemPlugin_Init("Memplugin2DMemory", &plugin, nullptr) != MEMPLUGIN_ERROR_None) {
        error();
        return;
    }
    MEMPLUGIN_BUFFER_PARAMS pair[2] = {{MEMPLUGIN_BUFTYPE_2D_8BIT, 0, 64, 256},
                                       {MEMPLUGIN_BUFTYPE_2D_16BIT, 0, 32, 128}};
    void* bufs[2] = {};
    if (MemPlugin_Alloc(plugin, bufs, 2, pair) != MEMPLUGIN_ERROR_None) error();
    const uint32_t luma = uint32_t(uintptr_t(bufs[0])), chroma = uint32_t(uintptr_t(bufs[1]));
    ctl()[kViewLuma] = luma;
    ctl()[kViewChroma] = chroma;
    // The plug-in gives addresses only: the pitch is the view's.
    ctl()[kViewLumaStride] = MEMMGR_VIEW_TILED8_PITCH;
    ctl()[kViewChromaStride] = MEMMGR_VIEW_TILED16_PITCH;
    if (luma) fill(luma, MEMMGR_VIEW_TILED8_PITCH, kViewLines);
    if (chroma) fill(chroma, MEMMGR_VIEW_TILED16_PITCH, kViewLines);
    MemMgr_BlockDesc d = {};
    d.pixelFormat = MEMMGR_PIXEL_FMT_32BIT;
    d.dim.area.width = 64;
    d.dim.area.height = kViewLines;
    const uint32_t b32 = uint32_t(uintptr_t(MemMgr_Alloc(&d, 1)));
    ctl()[kView32] = b32;
    ctl()[kView32Stride] = d.stride;
    if (b32) fill(b32, d.stride, kViewLines);
    MemMgr_BlockDesc l = {};
    l.pixelFormat = MEMMGR_PIXEL_FMT_1D;
    l.dim.len = 4096 * kViewLines;
    const uint32_t page = uint32_t(uintptr_t(MemMgr_Alloc(&l, 1)));
    ctl()[kViewPage] = page;
    if (page) fill(page, 4096, kViewLines);
    uint32_t failed = 0;
    for (void*& b : bufs)
        if (b && MemMgr_Free(b) != 0) ++failed;
    if (b32 && MemMgr_Free(reinterpret_cast<void*>(uintptr_t(b32))) != 0) ++failed;
    if (page && MemMgr_Free(reinterpret_cast<void*>(uintptr_t(page))) != 0) ++failed;
    MemPlugin_DeInit(plugin);
    ctl()[kViewFreed] = failed;
    ctl()[kViewDone] = 1;
}

void app(uintptr_t, uintptr_t) {
    while (Ipc_start() < 0) Thalos_TaskSleep(1);
    attach_all();
    MemMgr_init();
    serve();
    stub_path();
    callback_path();
    view_path();
}

}  // namespace

THALOS_STATIC_TASK(rcm_app_task, "rcm_app", app, 1, 16384);

int main() { Thalos_Start(); }
