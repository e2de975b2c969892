// A scripted HAL lens for the lens-control tests: it records every move
// with the board time it came at, answers state reads as told (or writes
// nothing), can fail a chosen move and can take board time per move.
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "fw_test.h"
#include "hllc.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace hllctest {

struct ScriptedLens {
    std::vector<std::pair<int32_t, uint32_t>> moves;   // {step, wait}
    std::vector<uint32_t> at_us;                        // board time of each move
    std::deque<int32_t> states;                         // what state reads report, in turn
    bool state_writes = true;                           // false: reads write nothing
    int fail_move = -1;                                 // index of the move call that fails
    uint32_t move_ticks = 0;                            // kernel ticks each move takes
    int state_reads = 0;
    void reset() { *this = ScriptedLens{}; }
};
inline ScriptedLens g_lens;

inline uint32_t now_us() {
    uint32_t t = 0;
    osal_time_get_us(&t);
    return t;
}

inline int32_t lens_move(void*, void* step) {
    const auto* s = static_cast<const hllc_step*>(step);
    const int index = int(g_lens.moves.size());
    g_lens.at_us.push_back(now_us());
    g_lens.moves.push_back({s->step, s->wait});
    if (g_lens.move_ticks) Thalos_TaskSleep(g_lens.move_ticks);
    return index == g_lens.fail_move ? -1 : 0;
}

inline int32_t lens_state(void*, void* position) {
    ++g_lens.state_reads;
    if (!g_lens.state_writes) return 0;
    int32_t v = 0;
    if (!g_lens.states.empty()) {
        v = g_lens.states.front();
        if (g_lens.states.size() > 1) g_lens.states.pop_front();
    }
    *static_cast<int32_t*>(position) = v;
    return 0;
}

using Moves = std::vector<std::pair<int32_t, uint32_t>>;

// A configuration payload: piezo (type 1), range 0..400, 2 us per step,
// back ratio 1/1, 8-bit step register.
inline HllcCfgPayload piezo_cfg() {
    HllcCfgPayload p{};
    p.lens_min = 0;
    p.lens_max = 400;
    p.step_time_us = 2;
    p.back_ratio_den = 1;
    p.back_ratio_num = 1;
    p.lens_type = HLLC_LENS_PIEZO;
    p.measurement_time = 1000;
    p.pwm_per_lsb_denom = 1;
    p.target_pos_thr = 4;
    p.move2pos_timeout_max = 3;
    p.min_position_diff_thr = 10;
    p.rough_step_size = 20;
    p.fine_step_size = 2;
    p.lens_reg_size = 8;
    return p;
}

inline Cam3AThreadMsg message(uint32_t cmd, uint32_t status, uint32_t size, std::vector<uint32_t> words = {}) {
    Cam3AThreadMsg m{};
    m.cmd = cmd;
    m.status = status;
    m.size = size;
    if (!words.empty()) memcpy(m.payload, words.data(), words.size() * 4);
    return m;
}

inline Cam3AThreadMsg cfg_message(const HllcCfgPayload& p) {
    Cam3AThreadMsg m = message(CAM3A_CMD_HLLC_CFG, 0, HLLC_CFG_PAYLOAD_SIZE);
    memcpy(m.payload, &p, sizeof p);
    return m;
}

inline uint32_t word(const Cam3AThreadMsg& m, unsigned i) {
    uint32_t v;
    memcpy(&v, reinterpret_cast<const uint8_t*>(&m) + 4 * i, 4);
    return v;
}

// A task context served directly (no task): the context and its mailboxes
// come from hllc_init_thread; the test reads the answers from its own open
// of the output mailbox.
struct Direct {
    hllc_ctx* ctx = nullptr;
    OsalMailbox out{};
    explicit Direct(uint32_t hal_handle = 0x1234, const char* name = "cam_0") {
        HllcCreate c{};
        c.get_state = lens_state;
        c.move = lens_move;
        c.hal_handle = hal_handle;
        strncpy(c.name, name, sizeof c.name - 1);
        EXPECT_EQ(hllc_init_thread(&c, &ctx), 0);
        char box[OSAL_MAILBOX_NAME_SIZE];
        osal_mailbox_build_name(box, sizeof box, name, "/mq_hllc_out");
        osal_mailbox_create(&out, box);
    }
    ~Direct() {
        osal_mailbox_release(&out);
        if (!ctx) return;
        osal_mailbox_release(&ctx->mbx_out);
        osal_mailbox_release(&ctx->mbx_in);
        hllc_data* d = ctx->hllc_data;
        if (d->test_steps) VKMM_OSAL_Free(d->test_steps);
        if (d->test_times) VKMM_OSAL_Free(d->test_times);
        VKMM_OSAL_Free(d);
        VKMM_OSAL_Free(ctx);
    }
    hllc_data& d() { return *ctx->hllc_data; }
    // Serves one request; the answer, or a message of command 0 when none came.
    Cam3AThreadMsg serve(Cam3AThreadMsg m, int32_t* parsed = nullptr) {
        ctx->msg = m;
        const int32_t r = hllc_parse_msg(&ctx->msg, ctx);
        if (parsed) *parsed = r;
        Cam3AThreadMsg reply{};
        if (osal_mailbox_readtimed(&out, &reply, 0) != 0) reply.cmd = 0;
        return reply;
    }
    // Initialise and configure.
    void ready(const HllcCfgPayload& p = piezo_cfg()) {
        EXPECT_EQ(serve(message(CAM3A_CMD_HLLC_INIT, 0, 0)).status, 0u);
        EXPECT_EQ(serve(cfg_message(p)).status, 0u);
    }
    Cam3AThreadMsg move(int32_t steps, uint32_t ts = 0) {
        return serve(message(CAM3A_CMD_HLLC_MOVE, 0, 16, {uint32_t(steps), 1, 0, ts}));
    }
    Cam3AThreadMsg move2pos(int32_t target, uint32_t mode, uint8_t use_history = 0, uint32_t ts = 0) {
        return serve(message(CAM3A_CMD_HLLC_MOV2POS, 0, 16, {uint32_t(target), mode, ts, use_history}));
    }
};

inline void trace_on() {
    *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
    VKMM_OSAL_SetTraceGroup(0x21);
}

}  // namespace hllctest
