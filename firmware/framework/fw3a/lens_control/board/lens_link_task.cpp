// The lens link's board test task, built into mediacore_lenstest: it drives
// the lens link as the auto-focus plug-in does (see lens_link_control.h).
#include <cstring>

#include "af_fw_hllc.h"
#include "baseimage_frwkconfig.h"
#include "camera_msp.h"
#include "dcc_session.h"
#include "hal_manager.h"
#include "lens_link_control.h"
#include "msp.h"
#include "thalos.h"
#include "vkmm_osal.h"

using namespace lenslink;

namespace {

// Volatile because the host polls and reads these words while the task writes them, so each store
// has to reach the shared region.
volatile uint32_t* ctl() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }
MSP_COMPONENT_TYPE* comp(MSP_HANDLE h) { return static_cast<MSP_COMPONENT_TYPE*>(h); }

// The lens tuning of module 43 from the tuning database in force.
uint32_t read_tuning(dcc_hllc* t) {
    MSP_HANDLE dcc = nullptr;
    if (MSP_init(&dcc, "MSP.DCC_SERVER", MSP_PROFILE_DEFAULT, nullptr)) return 1;
    MSP_COMPONENT_TYPE* h = comp(dcc);
    // The results 1, 2 and 3 tell a failed init, connect and read apart; run() folds them all into
    // its own step 6.
    uint32_t st = dcc_server_connect(&h, 0, 0, 43) != 0 ? 2 : 0;
    void* context[3] = {t, nullptr, nullptr};
    if (!st && dcc_server_get_alg_data(h, 29, 1, nullptr, context, affw_dcc_parse_hllc) != 0) st = 3;
    dcc_server_disconnect(h);
    MSP_deInit(dcc);
    return st;
}

// Sends one move after a statistics time stamp and records its answer; the
// time stamp gets none, so the first message that comes is the move's.
void move(AffwContext* c, const Move& m, uint32_t index) {
    c->h3a_time_stamp = 1000u + index;
    affw_h3a_time_send(c);
    Cam3AThreadMsg& msg = c->lens_msg;
    memset(&msg, 0, 16 + 12);
    msg.cmd = m.cmd;
    // Both request records are 16 bytes, so one size serves either command.
    msg.size = 16;
    // The time stamp is the fourth word of a relative request but the third of a move to a
    // position, so the records can't be swapped. The final-move byte travels only with the latter.
    if (m.cmd == CAM3A_CMD_HLLC_MOVE) {
        HllcMoveRequest r{m.value, m.mode, 0, c->h3a_time_stamp};
        memcpy(msg.payload, &r, sizeof r);
    } else {
        HllcMove2PosRequest r{m.value, m.mode, c->h3a_time_stamp, m.final_move, {0, 0, 0}};
        memcpy(msg.payload, &r, sizeof r);
    }
    // Five words per move: index 2 starts at word 15 + 10 = 25.
    volatile uint32_t* a = ctl() + kAnswerBase + 5 * index;
    if (osal_mailbox_write(&c->mbx_hllc_in, &msg) != 0 ||
        osal_mailbox_readtimed(&c->mbx_hllc_out, &msg, 500) != 0) {
        // No valid reply has this value (command 15 answers 0x8000000F), so the host's command
        // check fails for this move. The other four words stay as they were.
        a[0] = 0xFFFFFFFFu;
        return;
    }
    HllcMoveReply rep{};
    memcpy(&rep, msg.payload, sizeof rep);
    // Must run before the times and position are copied out, as those come from the context and
    // not from the message.
    affw_parse_hllc_message(c, &msg);
    a[0] = msg.cmd;
    a[1] = msg.status;
    a[2] = c->lens_start_time;
    a[3] = c->lens_end_time;
    a[4] = uint32_t(c->lens_position);
}

// Returns 0, or the number from 1 to 7 of the set-up step that failed, which the host sees in
// kStep.
uint32_t run() {
    // The camera on socket 0, opened with the names detection found.
    MSP_HANDLE det = nullptr, sys = nullptr, camera = nullptr;
    const char* const* lists[3] = {};
    if (MSP_init(&det, "MSP.SENSORDETECT", MSP_PROFILE_DEFAULT, nullptr) || MSP_query(det, 0, lists)) return 1;
    const char* names[7] = {};
    // Stops at six names so that the seventh entry stays null and ends the list.
    for (uint32_t n = 0; lists[0] && n < 6 && lists[0][n]; ++n) names[n] = lists[0][n];
    if (MSP_init(&sys, "MSP.SYSINIT", MSP_PROFILE_DEFAULT, nullptr) || comp(sys)->open(sys, nullptr)) return 2;
    MSP_APPCBPARAM_TYPE cb{nullptr, nullptr};
    if (MSP_init(&camera, "MSP.NEW_CAMERA", MSP_PROFILE_DEFAULT, &cb) || comp(camera)->open(camera, names)) return 3;
    // The HAL manager of the camera binds the relative lens sub-module.
    HalManager* hal = hai_manager_create();
    HalCameraDevice device{comp(camera)};
    if (!hal || hai_manager_config_camera(hal, "Virezav", intptr_t(&device)) != 0 || !hal->lensOps) return 4;
    auto* c = static_cast<AffwContext*>(VKMM_OSAL_Malloc(sizeof(AffwContext), 1, 8, 0, nullptr));
    if (!c) return 5;
    memset(c, 0, sizeof *c);
    strcpy(c->camera_name, "Virezav");
    c->camera_id = uint32_t(uintptr_t(hal));
    if (read_tuning(&c->hllc_tuning) != 0) return 6;
    ctl()[kTuningType] = c->hllc_tuning.lens_type;
    ctl()[kTuningReg] = uint32_t(c->hllc_tuning.lens_reg_size);
    ctl()[kTuningStep] = uint32_t(c->hllc_tuning.step_time_us);
    ctl()[kTuningMax] = uint32_t(c->hllc_tuning.lens_max);
    const uint32_t scenario = ctl()[kScenario];
    if (scenario == 1) {
        // Must match the ratio the host gives the lens model: at 3/2, 30 steps back move the lens
        // 20 units.
        c->hllc_tuning.back_ratio_num = 3;
        c->hllc_tuning.back_ratio_den = 2;
    }
    // Taken after the context and tuning are allocated, so the difference covers the link alone;
    // both must still be held when it is computed below.
    const uint32_t blocks = VKMM_OSAL_GetMemCounter(), bytes = VKMM_OSAL_GetMemUsage();
    ctl()[kInit] = uint32_t(affw_init_hllc(c));
    if (ctl()[kInit]) return 7;
    // A failure here is only recorded; the moves are still sent.
    ctl()[kConfig] = uint32_t(affw_config_hllc(c));
    const Move* moves = scenario == 1 ? kScenario1 : kScenario0;
    const uint32_t count = scenario == 1 ? sizeof kScenario1 / sizeof *kScenario1 : sizeof kScenario0 / sizeof *kScenario0;
    for (uint32_t i = 0; i < count; ++i) {
        move(c, moves[i], i);
        // Counts a move that got no answer too.
        ctl()[kMoves] = i + 1;
    }
    ctl()[kDeinit] = uint32_t(affw_deinit_hllc(c));
    ctl()[kRegistry] = osal_mailbox_registry_size();
    ctl()[kHeapBlocks] = VKMM_OSAL_GetMemCounter() - blocks;
    ctl()[kHeapBytes] = VKMM_OSAL_GetMemUsage() - bytes;
    // The tuning record lies inside the context, so it is released before the context is freed.
    affw_dcc_release_hllc(&c->hllc_tuning);
    VKMM_OSAL_Free(c);
    hai_manager_destroy(hal);
    comp(camera)->close(camera);
    MSP_deInit(camera);
    comp(sys)->close(sys);
    MSP_deInit(sys);
    MSP_deInit(det);
    return 0;
}

void lens_link_main(uintptr_t, uintptr_t) {
    while (_BaseImage_lastStatus() == -1) Thalos_TaskSleep(1);
    ctl()[kReady] = 1;
    ctl()[kStep] = run();
    // Written last, and after a failed run too: the host reads the other words once it sees 1.
    ctl()[kDone] = 1;
}

}  // namespace

THALOS_STATIC_TASK(Corvan_LensLinkTest, "Corvan_LensLinkTest", lens_link_main, 1, 16384);
