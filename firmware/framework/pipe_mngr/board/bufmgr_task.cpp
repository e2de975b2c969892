// The buffer manager's board test task (linked only into
// mediacore_bufmgrtest, which is mediacore with this task): once the image's
// framework set-up is done and the host has handed over a tiled block, it
// makes a heap over the block, allocates a two-plane frame from it through
// the buffer manager and fills it black through MSP.SDMA, on the image's own
// resource manager. What it made goes into the words of bufmgr_control.h;
// the host test reads the frame through its own view of the block.
#include "baseimage_frwkconfig.h"
#include "bufmgr.h"
#include "bufmgr_control.h"
#include "msp_tools.h"
#include "thalos.h"

using namespace bufmgrtest;

namespace {

volatile uint32_t* ctl() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

void run() {
    Thalos_IHeap* heap = Thalos_HeapMemCreate(reinterpret_cast<void*>(uintptr_t(ctl()[kBlock])), ctl()[kBlockSize]);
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
    ctl()[kAlloc] = BufMgr_AllocFrame(&f, &a);
    ctl()[kStride] = f.nStride;
    ctl()[kPlane0] = uint32_t(uintptr_t(f.pPlane[0]));
    ctl()[kPlane1] = uint32_t(uintptr_t(f.pPlane[1]));
    ctl()[kRefs] = f.nRefCount;
    if (ctl()[kAlloc] != MSP_ERROR_NONE) return;
    TOOLS_MEM_DESC mem{0, heap};
    TOOLS_SDMA_PARAMS p;
    if (Tools_SdmaParamsInit(&p, &mem) != MSP_ERROR_NONE) return;
    const uint8_t black[4] = {0, 128, 128, 0};
    Tools_SdmaFillFrame(&f, &p, black);
    Tools_SdmaParamsDeInit(&p);
    ctl()[kFilled] = 1;
    while (ctl()[kLooked] == 0) Thalos_TaskSleep(1);
    ctl()[kReleased] = BufMgr_ReleaseFrame(&f, &a);
}

void bufmgr_main(uintptr_t, uintptr_t) {
    // The application task starts the platform (the resource manager among
    // it) and sets the framework up.
    while (_BaseImage_lastStatus() == -1) Thalos_TaskSleep(1);
    ctl()[kReady] = 1;
    while (ctl()[kBlock] == 0) Thalos_TaskSleep(1);
    run();
    ctl()[kDone] = 1;
}

}  // namespace

THALOS_STATIC_TASK(Corvan_BufMgrTestTask, "Corvan_BufMgrTestTask", bufmgr_main, 1, 16384);
