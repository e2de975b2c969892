// Control words shared by the remote-command board test and its AppM3 test
// image: near the end of region 1, beyond every heap of the board.
#pragma once
#include <cstdint>

namespace rcmboard {

constexpr uint32_t kControl = 0xA0054000u + 0xAB800u;
constexpr const char* kAppServer = "RSrv_AppTest";
constexpr const char* kCbServer = "CbServer_Test";
constexpr uint32_t kPid = 77;
constexpr uint32_t kPattern = 0x5EED0000u;

enum Word : uint32_t {
    kAppServing = 0,     // 1 once AppM3 serves kAppServer
    kStubDone,           // 1 once the stub path is through
    kStub1DAddr, kStub1DStride, kStub1DHost,
    kStub2DAddr0, kStub2DStride0, kStub2DHost0,
    kStub2DAddr1, kStub2DHost1,
    kStubFree1D, kStubFree2D,
    kCbDone,             // 1 once the callback-server path is through
    kCbRegister,         // MemMgr_RegisterRCMClient's status
    kCb2DAddr, kCb2DStride, kCb2DHost,
    kCb1DAddr, kCb1DHost,
    kCbLiveWhileHeld,    // unused by the image: the test's own
    kCbFree2D, kCbFree1D,
    kCbEventIndex,       // row 16 of getFxnIndexFromRemote_skel's answer
    kCbEventLooked,      // the symbol look-up of "RPC_SKEL_EventHandler"
    kCbExit,             // status of exec'ing "fxnExit"
    kCbJob,              // a job id from the callback server
    kCbEventSent,        // execCmd of an event callback in that job
    kCbErrors,           // calls that went wrong
    kViewDone,           // 1 once the view path is through
    kViewLuma, kViewLumaStride, kViewChroma, kViewChromaStride,   // a 2-D plug-in pair
    kView32, kView32Stride,                                         // a 32-bit block
    kViewPage,                                                      // a 1-D block
    kViewFreed,          // frees that failed
    kNumWords
};

inline volatile uint32_t* ctl() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

}  // namespace rcmboard
