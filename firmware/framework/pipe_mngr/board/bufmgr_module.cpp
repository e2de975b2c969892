// The buffer manager's board test module (loaded into mediacore through the
// board option "appm3.modules"): it adds a firmware task that, once the
// image's framework set-up is done and the host has handed over a tiled
// block, makes a heap over the block, allocates a two-plane frame from it
// through the buffer manager and fills it black through MSP.SDMA, on the
// image's own resource manager. What it made goes into the words of
// bufmgr_control.h; the host test reads the frame through its own view of
// the block.
#include "baseimage_frwkconfig.h"
#include "bufmgr.h"
#include "bufmgr_control.h"
#include "fw_module.h"
#include "msp_tools.h"
#include "thalos.h"

using namespace bufmgrtest;

namespace {

// The image's functions this task calls.
struct Firmware {
    decltype(&Thalos_TaskSleep) taskSleep;
    decltype(&Thalos_HeapMemCreate) heapMemCreate;
    decltype(&_BaseImage_lastStatus) lastStatus;
    decltype(&BufMgr_AllocFrame) allocFrame;
    decltype(&BufMgr_ReleaseFrame) releaseFrame;
    decltype(&Tools_SdmaParamsInit) sdmaParamsInit;
    decltype(&Tools_SdmaFillFrame) sdmaFillFrame;
    decltype(&Tools_SdmaParamsDeInit) sdmaParamsDeInit;
} fw;

volatile uint32_t* ctl() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

void run() {
    Thalos_IHeap* heap = fw.heapMemCreate(reinterpret_cast<void*>(uintptr_t(ctl()[kBlock])), ctl()[kBlockSize]);
    if (!heap) return;
    AIBH_BUFFER_ALLOC a{};
    a.bReady = a.bReady2 = 1;
    a.hHeap = heap;
    BUFMGR_FRAME f{};
    f.eFormat = AIBH_FORMAT_NV12;
    f.nWidth = kWidth;
    f.nAllocWidth = kAllocWidth;
    f.nHeight = kHeight;
    f.nAlign = kAlign;
    f.nValidWidth = kWidth;
    f.nValidHeight = kHeight;
    ctl()[kAlloc] = fw.allocFrame(&f, &a);
    ctl()[kStride] = f.nStride;
    ctl()[kPlane0] = uint32_t(uintptr_t(f.pPlane[0]));
    ctl()[kPlane1] = uint32_t(uintptr_t(f.pPlane[1]));
    ctl()[kRefs] = f.nRefCount;
    if (ctl()[kAlloc] != MSP_ERROR_NONE) return;
    TOOLS_MEM_DESC mem{0, heap};
    TOOLS_SDMA_PARAMS p;
    if (fw.sdmaParamsInit(&p, &mem) != MSP_ERROR_NONE) return;
    const uint8_t black[4] = {0, 128, 128, 0};
    fw.sdmaFillFrame(&f, &p, black);
    fw.sdmaParamsDeInit(&p);
    ctl()[kFilled] = 1;
    while (ctl()[kLooked] == 0) fw.taskSleep(1);
    ctl()[kReleased] = fw.releaseFrame(&f, &a);
}

void bufmgr_main(uintptr_t, uintptr_t) {
    // The application task starts the platform (the resource manager among
    // it) and sets the framework up.
    while (fw.lastStatus() == -1) fw.taskSleep(1);
    ctl()[kReady] = 1;
    while (ctl()[kBlock] == 0) fw.taskSleep(1);
    run();
    ctl()[kDone] = 1;
}

}  // namespace

CORVAN_MODULE_START {
    corvan_module::Binder b(corvan_lookup);
    fw.taskSleep = FW_FN(b, Thalos_TaskSleep);
    fw.heapMemCreate = FW_FN(b, Thalos_HeapMemCreate);
    fw.lastStatus = FW_FN(b, _BaseImage_lastStatus);
    fw.allocFrame = FW_FN(b, BufMgr_AllocFrame);
    fw.releaseFrame = FW_FN(b, BufMgr_ReleaseFrame);
    fw.sdmaParamsInit = FW_FN(b, Tools_SdmaParamsInit);
    fw.sdmaFillFrame = FW_FN(b, Tools_SdmaFillFrame);
    fw.sdmaParamsDeInit = FW_FN(b, Tools_SdmaParamsDeInit);
    return corvan_module::start_task(b, bufmgr_main, "Corvan_BufMgrTestTask", 1, 16384);
}
