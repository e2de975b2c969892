// The command library's board test module (loaded into mediacore through
// the board option "appm3.modules"): a firmware task that, once the image's
// framework set-up is done and the host has handed over a block with a luma
// plane, brings the imaging subsystem up through "MSP.SYSINIT", starts the
// command library's session, and copies the plane block by block through a
// one-step operation of preset 0 whose iMX A programme is only the end
// command (so the output channel writes back what the input channel
// loaded): set-up, buffers, first step, the remaining steps, free, and the
// end of the session. A handler of its own beside the run-time's counts the
// coprocessor's sequencer-done interrupts (event 14) during the run.
#include "baseimage_frwkconfig.h"
#include "cpis.h"
#include "cpis_control.h"
#include "cpis_lib.h"
#include "fw_module.h"
#include "hw_access.h"
#include "iss_irq.h"
#include "msp.h"
#include "thalos.h"
#include "vkmm_osal.h"

using namespace cpistest;

namespace {

struct Firmware {
    decltype(&Thalos_TaskSleep) taskSleep;
    decltype(&_BaseImage_lastStatus) lastStatus;
    decltype(&MSP_init) init;
    decltype(&MSP_deInit) deInit;
    decltype(&VKMM_OSAL_Malloc) malloc;
    decltype(&hw_read32) read32;
    decltype(&hw_write32) write32;
    decltype(&SIMCOP_IRQ_registerHandler) registerHandler;
    decltype(&SIMCOP_IRQ_unregisterHandler) unregisterHandler;
    decltype(&CPIS_emitEndCmd) emitEnd;
    decltype(&CPIS_init) cpisInit;
    decltype(&CPIS_newOperation) newOperation;
    decltype(&CPIS_setupStep) setupStep;
    decltype(&CPIS_setOperationBuffers) setBuffers;
    decltype(&CPIS_runFirstStep) runFirst;
    decltype(&CPIS_runRemainingSteps) runRemaining;
    decltype(&CPIS_freeOperation) freeOperation;
    decltype(&CPIS_releaseRunTime) releaseRunTime;
} fw;

volatile uint32_t* ctl() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

volatile uint32_t g_events;
void count_event(uint32_t, void*, void*) { g_events = g_events + 1; }

// The plane at `addr`: kWidth x kHeight bytes in blocks of kBlockW x kBlockH,
// one at the start of image buffer memory.
CPIS_IMAGE* plane(uint32_t addr) {
    auto* im = static_cast<CPIS_IMAGE*>(fw.malloc(sizeof(CPIS_IMAGE), 1, 4, 0, nullptr));
    if (!im) return nullptr;
    *im = CPIS_IMAGE{};
    im->address = addr, im->lineOffset = kWidth;
    im->blockStepX = kBlockW, im->blockStepY = int32_t(kBlockH * kWidth);
    im->bufferOffset = 0, im->bufferLineOffset = kBlockW;
    im->blockWidth = kBlockW, im->blockHeight = kBlockH;
    return im;
}

void copy(volatile uint32_t* w, uint32_t block) {
    CPIS_OPERATION* op = nullptr;
    CPIS_STEP* s = fw.newOperation(&op);
    if (!s) {
        w[kSetup] = 0xFFFFFFFFu;
        return;
    }
    s->in = plane(block + kSrcOffset), s->numIn = 1;
    s->out = plane(block + kDstOffset), s->numOut = 1;
    s->blockRows = kHeight / kBlockH, s->blockCols = kWidth / kBlockW;
    s->imxAOffset = 0;
    s->program->preset = 0;
    s->program->imxASize = 2;
    // iMX A's programme, written while the processor holds the command
    // memories: the end command alone.
    fw.write32(0x50020060, fw.read32(0x50020060) & ~0xF000u);
    fw.emitEnd(reinterpret_cast<volatile uint16_t*>(uintptr_t(CPIS_IMXA_CMD)));
    w[kSetup] = uint32_t(fw.setupStep(s, 0));
    CPIS_BUFFERS bufs{};
    bufs.tInBuf[0] = block + kSrcOffset, bufs.tOutBuf[0] = block + kDstOffset;
    fw.setBuffers(op, &bufs);
    static ISS_IRQ_HandlerRecord counter;
    counter = ISS_IRQ_HandlerRecord{nullptr, 1, 7, count_event, nullptr, nullptr};
    g_events = 0;
    fw.registerHandler(14, &counter);
    w[kFirst] = uint32_t(fw.runFirst(op));
    w[kRemaining] = uint32_t(fw.runRemaining(op));
    fw.unregisterHandler(14, &counter);
    w[kEvents] = g_events;
    w[kFree] = uint32_t(fw.freeOperation(op));
}

void cpis_main(uintptr_t, uintptr_t) {
    while (fw.lastStatus() == -1) fw.taskSleep(1);
    volatile uint32_t* w = ctl();
    w[kReady] = 1;
    while (w[kBlock] == 0) fw.taskSleep(1);
    MSP_HANDLE sys = nullptr;
    w[kOpen] = fw.init(&sys, "MSP.SYSINIT", MSP_PROFILE_DEFAULT, nullptr);
    if (w[kOpen] == 0) w[kOpen] = static_cast<MSP_COMPONENT_TYPE*>(sys)->open(sys, nullptr);
    if (w[kOpen] == 0) {
        w[kInit] = uint32_t(fw.cpisInit());
        w[kUp] = 1;
        while (w[kGo] == 0) fw.taskSleep(1);
        if (w[kInit] == 0) copy(w, w[kBlock]);
        w[kRelease] = uint32_t(fw.releaseRunTime());
        static_cast<MSP_COMPONENT_TYPE*>(sys)->close(sys);
        fw.deInit(sys);
    }
    w[kDone] = 1;
}

}  // namespace

CORVAN_MODULE_START {
    corvan_module::Binder b(corvan_lookup);
    fw.taskSleep = FW_FN(b, Thalos_TaskSleep);
    fw.lastStatus = FW_FN(b, _BaseImage_lastStatus);
    fw.init = FW_FN(b, MSP_init);
    fw.deInit = FW_FN(b, MSP_deInit);
    fw.malloc = FW_FN(b, VKMM_OSAL_Malloc);
    fw.read32 = FW_FN(b, hw_read32);
    fw.write32 = FW_FN(b, hw_write32);
    fw.registerHandler = FW_FN(b, SIMCOP_IRQ_registerHandler);
    fw.unregisterHandler = FW_FN(b, SIMCOP_IRQ_unregisterHandler);
    fw.emitEnd = FW_FN(b, CPIS_emitEndCmd);
    fw.cpisInit = FW_FN(b, CPIS_init);
    fw.newOperation = FW_FN(b, CPIS_newOperation);
    fw.setupStep = FW_FN(b, CPIS_setupStep);
    fw.setBuffers = FW_FN(b, CPIS_setOperationBuffers);
    fw.runFirst = FW_FN(b, CPIS_runFirstStep);
    fw.runRemaining = FW_FN(b, CPIS_runRemainingSteps);
    fw.freeOperation = FW_FN(b, CPIS_freeOperation);
    fw.releaseRunTime = FW_FN(b, CPIS_releaseRunTime);
    return corvan_module::start_task(b, cpis_main, "Corvan_CpisTestTask", 5, 16384);
}
