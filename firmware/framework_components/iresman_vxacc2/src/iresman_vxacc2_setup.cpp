// The accelerator's platform set-up: the configuration and address tables,
// the completion path (interrupt 38, then a software interrupt that calls
// the codec's callback), wait and done, and the reset sequence.
#include "dskt2.h"
#include "fcsettings.h"
#include "hw_access.h"
#include "iresman_vxacc2.h"
#include "mvxhd_poll.h"
#include "thalos.h"

namespace {

// One record for each accelerator, indexed by the handle's id. VXACC2_configure fills in the
// callback fields, completion_swi reads them, and the semaphore links VXACC2_done to the task
// blocked in VXACC2_wait.
struct Completion {
    Thalos_Semaphore sem;
    IRES_VXACC2_CallbackFxn cb;
    IALG_Handle alg;
    void* args;
};

Completion g_done[VXACC2_MAX_RESOURCES];
bool g_bound = false;
Thalos_Hwi* g_hwi = nullptr;
Thalos_Swi g_swi;
FC_TraceModule g_trace = {-1};

constexpr uint32_t kClockDomain = 0xAA008F00;
constexpr uint32_t kAccelClock = 0xAA008F20;
constexpr uint32_t kSl2Clock = 0xAA008F28;
constexpr uint32_t kResetStatusOffset = 4;

// Hardware-interrupt handler: the line is held off until the software
// interrupt has run the callback.
void completion_isr(uintptr_t index) {
    (void)Thalos_HwiDisableInterrupt(VXACC2_INTERRUPT[index]);
    // The post carries no argument, so completion_swi gets the index fixed when g_swi was
    // constructed, which is 0.
    if (index == 0) Thalos_SwiPost(&g_swi);
}

// Does not wake the waiting task itself: the semaphore is posted only by VXACC2_done. A null
// callback still gets the line re-enabled.
void completion_swi(uintptr_t index, uintptr_t) {
    Completion& c = g_done[index];
    if (c.cb != nullptr) c.cb(c.alg, c.args);
    // Cleared before enabling, or the interrupt just handled could still be pending and fire again
    // at once.
    Thalos_HwiClearInterrupt(VXACC2_INTERRUPT[index]);
    Thalos_HwiEnableInterrupt(VXACC2_INTERRUPT[index]);
}

// Converts microseconds to ticks, rounding down but never to 0 for a positive time: two and a half
// ticks give 2, half a tick gives 1. Otherwise a short timeout would turn into a poll without
// waiting. Negative means wait forever.
uint32_t timeout_ticks(int32_t timeout) {
    if (timeout < 0) return THALOS_WAIT_FOREVER;
    if (timeout == 0) return 0;
    uint32_t t = (uint32_t)timeout / THALOS_TICK_US;
    return t ? t : 1;
}

} // namespace

extern "C" {

IRESMAN_VXACC2_Config IRESMAN_VXACC2_CONFIG = {1, IRESMAN_VXACC2_TIMEOUT_US, DSKT2_getYieldArgs, DSKT2_contextRelease, DSKT2_contextAcquire};
const uint32_t VXACC2_REGISTER_BASE[VXACC2_MAX_RESOURCES] = {0xBA000000u};
const uint32_t VXACC2_MEMORY_BASE[VXACC2_MAX_RESOURCES] = {0xBB000000u};
const uint32_t VXACC2_RESET_CONTROL[VXACC2_MAX_RESOURCES] = {0xAA306F10u};
const int32_t VXACC2_INTERRUPT[VXACC2_MAX_RESOURCES] = {38};

// Later calls return true at once and leave the semaphores alone. The flag is set only after the
// interrupt is created, so a failed call can be repeated and constructs everything again.
bool IRESMAN_VXACC2_bindCompletion(int32_t n) {
    if (g_bound) return true;
    for (int32_t i = 0; i < n; i++) {
        Thalos_SemaphoreConstruct(&g_done[i].sem, 0, Thalos_SemMode_BINARY);
        g_done[i].cb = nullptr;
        g_done[i].alg = nullptr;
        g_done[i].args = nullptr;
    }
    Thalos_SwiConstruct(&g_swi, completion_swi, 1, 0, 0);
    // Comes last because the interrupt may fire as soon as it exists, and its path needs g_swi and
    // the cleared records.
    g_hwi = Thalos_HwiCreate(VXACC2_INTERRUPT[0], completion_isr, 0);
    if (g_hwi == nullptr) return false;
    g_bound = true;
    return true;
}

void IRESMAN_VXACC2_unbindCompletion_P(void) {
    g_bound = false;
    g_hwi = nullptr;
    for (Completion& c : g_done) c = Completion{};
    g_swi = Thalos_Swi{};
}

void vk_sdo_fc_ires_vxacc_VXACC2_configure(IALG_Handle alg, IRES_VXACC2_Handle h, IRES_VXACC2_CallbackFxn cb,
                                           void* cbArgs) {
    // A handle that has not been acquired has id -1, which would index before the array.
    if (h == nullptr || h->id < 0 || h->id >= VXACC2_MAX_RESOURCES) return;
    Completion& c = g_done[h->id];
    c.cb = cb;
    c.alg = alg;
    c.args = cbArgs;
}

uint32_t vk_sdo_fc_ires_vxacc_VXACC2_wait(IALG_Handle, IRES_VXACC2_Handle h, IRES_YieldContext* yieldCtxt) {
    if (h == nullptr || h->id < 0 || h->id >= VXACC2_MAX_RESOURCES) return 0;
    const IRESMAN_VXACC2_Config& cfg = IRESMAN_VXACC2_CONFIG;
    // Fetched once, so the release and the later acquire name the same scratch group.
    IRES_YieldArgs yargs = cfg.getYieldArgs ? cfg.getYieldArgs(h->scratchGroupId) : nullptr;
    if (cfg.contextRelease) cfg.contextRelease(IRES_ALL, yieldCtxt, yargs);
    // The semaphore is binary, so a done that arrives before this pend is kept and the pend
    // returns at once.
    bool ok = Thalos_SemaphorePend(&g_done[h->id].sem, timeout_ticks(cfg.timeout));
    // A wait on the accelerator that ended at its bound before this one
    // (loading, standby, the command slot) fails the picture all the same.
    if (MVXHD_PollTakeFailure()) ok = false;
    // Success or not, the caller gets its scratch-group context back: its
    // own exit releases the group's lock, which it must then hold.
    if (cfg.contextAcquire) cfg.contextAcquire(IRES_ALL, yieldCtxt, yargs);
    if (!ok) {
        FC_TRACE(&g_trace, FC_CAT_EXIT,
                 "[+X] vk_sdo_fc_ires_vxacc_VXACC2_wait> Bad return from Semaphore_pend status=%d error block=0x%x\n", 0, 0);
        FC_TRACE(&g_trace, FC_CAT_EXIT, "[+X] vk_sdo_fc_ires_vxacc_VXACC2_wait> Exit (status=FALSE)\n");
        return 0;
    }
    return 1;
}

void vk_sdo_fc_ires_vxacc_VXACC2_done(IALG_Handle, IRES_VXACC2_Handle h) {
    if (h == nullptr || h->id < 0 || h->id >= VXACC2_MAX_RESOURCES) return;
    Thalos_SemaphorePost(&g_done[h->id].sem);
}

uint32_t IRESMAN_VXACC2_reset(IALG_Handle, IRES_VXACC2_Handle h) {
    // Without a handle, or with one that has no control address, the first accelerator's register
    // is used.
    uint32_t rc = h != nullptr && h->resetControlAddress != VXACC2_NO_ADDRESS ? h->resetControlAddress
                                                                                : VXACC2_RESET_CONTROL[0];
    hw_write32(kClockDomain, hw_read32(kClockDomain) | 3u);
    // Bit 18 must read set before the two clocks are switched off below.
    MVXHD_PollReg("reset: accelerator in standby", kAccelClock, 1u << 18, 1u << 18);
    hw_write32(kAccelClock, 0);
    hw_write32(kSl2Clock, 0);
    // Passes once either of bits 16 and 17 is set; the polls at the end wait for both to be clear.
    MVXHD_PollRegAny("reset: accelerator module disabled", kAccelClock, 3u << 16);
    MVXHD_PollRegAny("reset: SL2 module disabled", kSl2Clock, 3u << 16);
    hw_write32(rc, hw_read32(rc) | 7u);
    hw_write32(rc + kResetStatusOffset, 7u);
    hw_write32(kClockDomain, hw_read32(kClockDomain) & 2u);
    hw_write32(kAccelClock, 1);
    hw_write32(kSl2Clock, 1);
    // Clears bit 2 alone: 7 becomes 3, so bits 0 and 1 are still set on return.
    hw_write32(rc, hw_read32(rc) & ~4u);
    MVXHD_PollReg("reset: accelerator module functional", kAccelClock, 3u << 16, 0);
    MVXHD_PollReg("reset: SL2 module functional", kSl2Clock, 3u << 16, 0);
    return 1;
}

} // extern "C"
