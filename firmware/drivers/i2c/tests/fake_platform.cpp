/*
 * Boots a simulated board, runs a test body in a task on it, and answers the driver's
 * power-manager calls while counting them in the shared record power. Each new FwBoard clears that
 * record, so a test scripts a refusal after construction. FwBoard::run returns when the body has
 * finished or the core has halted; the test then reads its results, the counts and the console.
 */
#include "fake_platform.h"

#include "i2c_interface.h"
#include "iss_irq.h"
#include "kbx.h"
#include "msp_i2c.h"
#include "slpm.h"
#include "thalos.h"
#include "vkmm_osal.h"

void** pI2C_mutex;

namespace i2c_test {

FakePower power;

namespace {
sim::Board::Options mapped() {
    sim::Board::Options o;
    o.map_memory = true;
    o.tiled_size = 0x100000;
    return o;
}
}  // namespace

FwBoard::FwBoard() : h(mapped()) { power = FakePower{}; }

void FwBoard::run(std::function<void()> body) {
    body_ = std::move(body);
    h.boot(sim::kProcAppM3, [this] {
        Kbx_RunStartupFns();
        testing_board::spawn(5, [this] {
            *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
            VKMM_OSAL_SetTraceGroup(0x181);
            I2c_resetForTest_P();
            MSP_I2C_resetForTest_P();
            ISS_IRQ_resetForTest_P();
            static void* cell;
            VKMM_OSAL_CreateMutex(&cell);
            pI2C_mutex = &cell;
            body_();
            done_ = true;
        }, "test body");
    });
    // The halted check ends the wait when the body stops the core and so never sets done_.
    h.board.run_until([this] { return done_.load() || h.board.status(sim::kProcAppM3).halted; });
}

}  // namespace i2c_test

extern "C" {

int slpm_request_pm_resource(slpm_handle* handle, uint8_t, slpm_params* params) {
    ++i2c_test::power.requests;
    i2c_test::power.lastByte4 = params->word[1] & 0xFF;
    // A refusal is still counted and recorded, but leaves the handle as it was.
    if (i2c_test::power.refuse) return i2c_test::power.refuse;
    *handle = 5;
    return 0;
}
int slpm_release_pm_resource(slpm_handle* handle, slpm_params*) {
    ++i2c_test::power.releases;
    *handle = 0;
    return 0;
}
int slpm_enter_resource_mutex(slpm_handle*, uint8_t, int, uint32_t) {
    ++i2c_test::power.enters;
    return 0;
}
int slpm_leave_resource_mutex(slpm_handle*, uint8_t) {
    ++i2c_test::power.leaves;
    return 0;
}
// The resource manager's power plug-in also links the constraint call
// (images with the manager in them); no test here makes one.
int slpm_set_constraint(slpm_handle*, uint8_t, uint32_t, const uint32_t*, uint32_t) { return 0; }

}  // extern "C"
