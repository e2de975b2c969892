// The application task's end: it waits until the host calls fxnExit, then
// the firmware exits.
#include "base_image.h"
#include "kbx.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "src/lnx_main"
#define GRP VKMM_OSAL_TRACEGRP_SYSTEM

extern "C" {

void* testSem;
void* testSemSys;

void lnx_main_run(void) {
    VKMM_OSAL_CreateSemaphore(&testSem, 0);
    VKMM_OSAL_CreateSemaphore(&testSemSys, 0);
    VKMM_OSAL_TRACE_INF(GRP, "\nRPOMX TEST CASE : APP");
    VKMM_OSAL_TRACE_INF(GRP, "\nGoing to sleep:pending on testSem: test run not using sem now - running loops wasting time");
    VKMM_OSAL_ObtainSemaphore(testSem, VKMM_OSAL_SUSPEND);
    Kbx_Exit(0);
}

} // extern "C"
