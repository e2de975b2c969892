// The HAL lens sub-modules: their registration records byte by byte, the
// manager binding "CAM LENS RELATIVE" from the table, moves reaching a
// camera component as relative lens moves, the state reads, a missing lens
// device, the empty slots, and the closed-loop back end measuring through
// the relative module (which reports nothing) until its bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera_DRV.h"
#include "fw_test.h"
#include "hal_lens_submodules.h"
#include "hllc.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

// Needed before any check of console text: it stores level 4 in the shared trace area and enables
// group 0x21. The tests call it inside the board's run, ahead of the first traced call.
void trace_on() {
    *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
    VKMM_OSAL_SetTraceGroup(0x21);
}

// Copies four bytes instead of casting, so the offset needs no alignment. Pointer members are read
// this way too, which relies on 4-byte pointers, the case in which the record is 64 bytes.
uint32_t u32_at(const void* base, size_t off) {
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t*>(base) + off, 4);
    return v;
}

// A camera component that records its controls.
struct Control {
    uint32_t cmd;
    uint8_t selector;
    std::vector<uint8_t> record;   // the lens move record's 20 bytes
};
// Filled by camera_control and shared by the tests, so each run clears it before its moves and
// copies it before clearing it for a later phase.
std::vector<Control> g_controls;
// Copies the move record at once, because the request and the record it points to are locals of
// the lens module's move function and are gone when that returns. Answering with a failure shows
// that the module still reports 0 whatever the camera says.
MSP_ERROR_TYPE camera_control(MSP_HANDLE, uint32_t cmd, void* param) {
    const auto* req = static_cast<const CAMERA_CONTROL_REQUEST*>(param);
    const auto* rec = static_cast<const uint8_t*>(req->param);
    g_controls.push_back({cmd, req->selector, std::vector<uint8_t>(rec, rec + 20)});
    return MSP_ERROR_FAIL;   // not looked at
}

// Builds the expected record: the step in the first four bytes and sixteen zero bytes after it,
// matching a relative move whose other members are all zero.
std::vector<uint8_t> record_bytes(int32_t step) {
    std::vector<uint8_t> b(20, 0);
    memcpy(b.data(), &step, 4);
    return b;
}

// Reads the records by raw offset, so a reordered or resized member fails here even if the code
// still compiles: tag at 4, name pointer at 20, reserved words from 24, kind at 48, operations at
// 52, end marks at 56 and 60.
TEST(HalLensSubmodules, RegistrationRecordsAreByteExact) {
    struct Row {
        const HalSubModuleRegistration* reg;
        const char* name;
        uint32_t kind;
    };
    const Row rows[] = {
        {&hal_cam_lens_absolute_registration, "CAM LENS ABSOLUTE", 5},
        {&hal_cam_lens_relative_registration, "CAM LENS RELATIVE", 5},
        {&hal_cam_lens_relative_stereo_registration, "CAM LENS RELATIVE", 6},
    };
    for (const Row& row : rows) {
        const auto* reg = row.reg;
        const std::string name = std::string(row.name) + " kind " + std::to_string(row.kind);
        EXPECT_EQ(u32_at(reg, 0), 0xA67B31F8u) << name;
        // Sixteen bytes cover the fifteen letters and the terminating zero, filling the tag array
        // exactly.
        EXPECT_EQ(memcmp(reinterpret_cast<const uint8_t*>(reg) + 4, "HALRegistration", 16), 0) << name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(uintptr_t(u32_at(reg, 20)))), row.name);
        for (size_t w = 0; w < 5; ++w) EXPECT_EQ(u32_at(reg, 24 + 4 * w), 0u) << name;
        EXPECT_EQ(u32_at(reg, 44), 1u) << name;
        EXPECT_EQ(u32_at(reg, 48), row.kind) << name;
        const auto* ops = reinterpret_cast<const HalLensOps*>(uintptr_t(u32_at(reg, 52)));
        ASSERT_NE(ops, nullptr) << name;
        // Closes the ring: the operations found through the record must lead back to that same
        // record, which catches a module wired to another module's table.
        EXPECT_EQ(ops->getRegistration(), reg) << name;
        EXPECT_TRUE(ops->move && ops->getState && !ops->script && !ops->setTuning) << name;
        EXPECT_EQ(u32_at(reg, 56), 0x5984CE07u) << name;
        EXPECT_EQ(u32_at(reg, 60), 0x0CD19B52u) << name;
        EXPECT_EQ(sizeof *reg, 64u);
        // Two rows share the name "CAM LENS RELATIVE", so this lookup succeeds for both only if
        // the kind takes part in the match.
        EXPECT_EQ(haip_mngr_search_by_id(row.name, row.kind), reg) << name;
    }
    // The name exists with kind 5 alone; a search that ignored the kind would wrongly find it.
    EXPECT_EQ(haip_mngr_search_by_id("CAM LENS ABSOLUTE", 6), nullptr);
    // The one-camera manager still binds the kind-5 record.
    EXPECT_EQ(hal_lens_submodule_relative(), &hal_cam_lens_relative_registration);
}

// The two-camera moves: each entry point and each lens index of the move
// slot sends one relative move with the right control command; no lens
// device sends nothing and still answers 0.
TEST(HalLensSubmodules, TwoCameraMovesPickTheLensByControlCommand) {
    using MoveFn = int32_t (*)(void*, int32_t, bool);
    struct Row {
        const char* what;
        MoveFn move;
        int32_t step;
        bool toDevice;
        uint32_t cmd;   // expected control command when a device is there
    };
    // Static storage lets the lambdas below use it without a capture, and a lambda without
    // captures is what converts to the plain MoveFn pointer.
    static auto* const ops = hal_cam_lens_relative_stereo_registration.ops;
    const Row rows[] = {
        {"slot, lens 0", [](void* d, int32_t s, bool dev) {
             hllc_step st{s, 0};
             return ops->move(dev ? intptr_t(d) : HAL_NO_DEVICE, &st, 0);
         }, -37, true, 0},
        {"slot, lens 1", [](void* d, int32_t s, bool dev) {
             hllc_step st{s, 0};
             return ops->move(dev ? intptr_t(d) : HAL_NO_DEVICE, &st, 1);
         }, 250, true, 1},
        {"left", [](void* d, int32_t s, bool dev) {
             hllc_step st{s, 0};
             return haip_cam_lens_move_left(dev ? intptr_t(d) : HAL_NO_DEVICE, &st);
         }, 12, true, 0},
        {"right", [](void* d, int32_t s, bool dev) {
             hllc_step st{s, 0};
             return haip_cam_lens_move_right(dev ? intptr_t(d) : HAL_NO_DEVICE, &st);
         }, -37, true, 1},
        {"right, no device", [](void* d, int32_t s, bool dev) {
             hllc_step st{s, 0};
             return haip_cam_lens_move_right(dev ? intptr_t(d) : HAL_NO_DEVICE, &st);
         }, 5, false, 1},
        {"slot, lens 1, no device", [](void* d, int32_t s, bool dev) {
             hllc_step st{s, 0};
             return ops->move(dev ? intptr_t(d) : HAL_NO_DEVICE, &st, 1);
         }, 5, false, 1},
    };
    for (const Row& row : rows) {
        // Starts at a value no move returns, so a run that stops before the call cannot pass as 0.
        int32_t rc = -5;
        std::vector<Control> sent;
        std::string con;
        // A new board for each row keeps one row's console text from satisfying the next row's
        // search. Results are copied to locals out here because the expectations run after the
        // board has finished.
        fwtest::Board b;
        b.run([&] {
            trace_on();
            g_controls.clear();
            MSP_COMPONENT_TYPE cam{};
            // The control entry is the one the module's MSP_control call reaches; the rest of the
            // component stays zero.
            cam.control = camera_control;
            HalCameraDevice dev{&cam};
            rc = row.move(&dev, row.step, row.toDevice);
            sent = g_controls;
            con = b.console();
        });
        EXPECT_EQ(rc, 0) << row.what;
        if (!row.toDevice) {
            EXPECT_TRUE(sent.empty()) << row.what;
            EXPECT_NE(con.find("No Lens device"), std::string::npos) << row.what;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << row.what;
        EXPECT_EQ(sent[0].cmd, row.cmd) << row.what;
        EXPECT_EQ(sent[0].selector, 2u) << row.what;
        EXPECT_EQ(sent[0].record, record_bytes(row.step)) << row.what;
    }
}

// The HAL's left and right moves go through the bound module's move slot
// with lens index 0 and 1; without a lens interface, or with one lacking a
// move, each says which lens.
TEST(HalLensSubmodules, TheHalLeftAndRightMovesReachTheirLens) {
    std::vector<int64_t> r;
    std::vector<Control> sent;
    std::string con;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        // Adds bit 0x10 to the manager's global trace word for this run; 7 is put back after the
        // manager is destroyed.
        hal_manager_trace |= 0x10;
        g_controls.clear();
        MSP_COMPONENT_TYPE cam{};
        cam.control = camera_control;
        HalCameraDevice dev{&cam};
        HalManager* m = hai_manager_create();
        r.push_back(hai_manager_config_camera(m, "cam0", intptr_t(&dev)));
        // The manager binds the one-camera operations itself, so the stereo table is put in after
        // the camera has been configured. With the one-camera table the lens index would be
        // ignored and both sides would send command 0.
        m->lensOps = hal_cam_lens_relative_stereo_registration.ops;
        // Different steps of opposite sign tell the two sides apart: 40 must arrive with command 0
        // and -9 with command 1.
        hllc_step left{40, 0}, right{-9, 0};
        r.push_back(hai_lens_move_left(m, &left));
        r.push_back(hai_lens_move_right(m, &right));
        sent = g_controls;
        // A module without a move slot: each side names its lens.
        static const HalLensOps kNoMove = {nullptr, nullptr, nullptr, nullptr, nullptr};
        m->lensOps = &kNoMove;
        g_controls.clear();
        r.push_back(hai_lens_move_left(m, &left));
        r.push_back(hai_lens_move_right(m, &right));
        // Zero here proves that the two refused moves did not reach the camera before answering
        // -1.
        r.push_back(int64_t(g_controls.size()));
        // No lens interface at all.
        m->lensOps = nullptr;
        r.push_back(hai_lens_move_left(m, &left));
        r.push_back(hai_lens_move_right(m, &right));
        hai_manager_destroy(m);
        hal_manager_trace = 7;
        con = b.console();
    });
    // In order: camera configured, left and right moved; both sides refused by the empty table,
    // with no control sent; both refused again without a table.
    EXPECT_EQ(r, (std::vector<int64_t>{0, 0, 0, -1, -1, 0, -1, -1}));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].cmd, 0u);
    EXPECT_EQ(sent[0].record, record_bytes(40));
    EXPECT_EQ(sent[1].cmd, 1u);
    EXPECT_EQ(sent[1].record, record_bytes(-9));
    EXPECT_NE(con.find("HAL Left Lens interface isn't full configure!"), std::string::npos);
    EXPECT_NE(con.find("HAL Right Lens interface isn't full configure!"), std::string::npos);
    EXPECT_NE(con.find("HAL Lens interface isn't configure!"), std::string::npos);
}

// Drives one manager through the relative module, then swaps in the absolute one, and last calls
// the relative move slot directly with no device. Results gather in r in call order and are
// compared as one list at the end.
TEST(HalLensSubmodules, MovesStatesAndTheEmptySlots) {
    std::vector<int64_t> r;
    std::vector<Control> sent, sentToNone;
    std::string con;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        hal_manager_trace |= 0x10;
        g_controls.clear();
        MSP_COMPONENT_TYPE cam{};
        cam.control = camera_control;
        HalCameraDevice dev{&cam};
        HalManager* m = hai_manager_create();
        r.push_back(hai_manager_config_camera(m, "cam0", intptr_t(&dev)));
        r.push_back(m->lensOps == hal_cam_lens_relative_registration.ops);
        // The second member, 999, must not show up in the sent record; record_bytes(-37) expects
        // zeros after the step.
        hllc_step step{-37, 999};
        r.push_back(hai_lens_move(m, &step));
        sent = g_controls;
        // A marker value: the relative module answers 0 without writing a position, so 120 must
        // survive the call.
        int32_t pos = 120;
        r.push_back(hai_lens_get_state(m, &pos));
        r.push_back(pos);
        // Script and tuning are null slots in both modules, so the HAL answers -1 instead of
        // calling through them.
        r.push_back(hai_lens_script(m, &step));
        r.push_back(hai_lens_set_tunning(m, nullptr, nullptr));
        // The placeholder reports 255 and sends nothing.
        g_controls.clear();
        m->lensOps = hal_cam_lens_absolute_registration.ops;
        r.push_back(hai_lens_get_state(m, &pos));
        r.push_back(pos);
        r.push_back(hai_lens_move(m, &step));
        r.push_back(int64_t(g_controls.size()));
        r.push_back(hai_lens_script(m, &step));
        r.push_back(hai_lens_set_tunning(m, nullptr, nullptr));
        // No lens device: traced, nothing sent, still 0.
        r.push_back(hal_cam_lens_relative_registration.ops->move(HAL_NO_DEVICE, &step, 0));
        sentToNone = g_controls;
        hai_manager_destroy(m);
        hal_manager_trace = 7;
        con = b.console();
    });
    EXPECT_EQ(r, (std::vector<int64_t>{0, 1, 0, 0, 120, -1, -1, 0, 255, 0, 0, -1, -1, 0}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cmd, 0u);
    EXPECT_EQ(sent[0].selector, 2u);
    EXPECT_EQ(sent[0].record, record_bytes(-37));
    EXPECT_TRUE(sentToNone.empty());
    EXPECT_NE(con.find("No Lens device"), std::string::npos);
    EXPECT_NE(con.find("HAL Lens interface isn't full configure!"), std::string::npos);
    EXPECT_NE(con.find("    Lens:                        CAM LENS RELATIVE"), std::string::npos);
}

// The closed-loop back end's park measures first; through "CAM LENS
// RELATIVE" no position ever arrives, so the measurement ends after its
// bound and the move is answered with status 1.
TEST(HalLensSubmodules, ClosedLoopMeasurementThroughTheRelativeModuleIsBounded) {
    std::vector<int64_t> r;
    fwtest::Board b;
    b.run([&] {
        g_controls.clear();
        MSP_COMPONENT_TYPE cam{};
        cam.control = camera_control;
        HalCameraDevice dev{&cam};
        HalManager* m = hai_manager_create();
        hai_manager_config_camera(m, "cam0", intptr_t(&dev));
        HllcCreate c{};
        // The back end gets the HAL's public lens functions and the manager as their handle, so
        // its reads and moves take the same path as the other tests'. The handle field is 32 bits
        // wide, hence the cast.
        c.get_state = hai_lens_get_state;
        c.move = hai_lens_move;
        c.hal_handle = uint32_t(uintptr_t(m));
        strcpy(c.name, "cam0_0");
        hllc_ctx* ctx = nullptr;
        r.push_back(hllc_init_thread(&c, &ctx));
        OsalMailbox out{};
        char box[OSAL_MAILBOX_NAME_SIZE];
        // The name must be built from the same "cam0_0" given to the back end, as this mailbox is
        // where the test picks up its replies.
        osal_mailbox_build_name(box, sizeof box, "cam0_0", "/mq_hllc_out");
        osal_mailbox_create(&out, box);
        Cam3AThreadMsg reply{};
        ctx->msg = Cam3AThreadMsg{CAM3A_CMD_HLLC_INIT, 0, 0, {}};
        // Messages are parsed by a direct call, so the work is finished and the reply posted when
        // it returns. Init, configuration and move go in that order, and each reply is read before
        // the next message so that the last one read belongs to the move.
        hllc_parse_msg(&ctx->msg, ctx);
        osal_mailbox_readtimed(&out, &reply, 0);
        // Members not set below stay zero; the lens type chosen here is the one that makes the
        // move measure a position first.
        HllcCfgPayload p{};
        p.lens_type = HLLC_LENS_PIEZO_POS;
        p.lens_max = 100;
        p.step_time_us = 100;
        p.back_ratio_den = p.back_ratio_num = 1;
        p.pwm_per_lsb_denom = 1;
        p.rough_step_size = 10;
        p.lens_reg_size = 7;
        p.measurement_time = 1000;
        ctx->msg = Cam3AThreadMsg{CAM3A_CMD_HLLC_CFG, 0, HLLC_CFG_PAYLOAD_SIZE, {}};
        memcpy(ctx->msg.payload, &p, sizeof p);
        hllc_parse_msg(&ctx->msg, ctx);
        osal_mailbox_readtimed(&out, &reply, 0);
        r.push_back(reply.status);
        const uint64_t t0 = VKMM_OSAL_GetTimeInUnits(1000);
        ctx->msg = Cam3AThreadMsg{CAM3A_CMD_HLLC_MOVE, 0, 16, {}};
        // The message announces 16 payload bytes but fills just the first four with the step
        // count; the empty braces have zeroed the rest.
        const int32_t steps = 10;
        memcpy(ctx->msg.payload, &steps, 4);
        hllc_parse_msg(&ctx->msg, ctx);
        const uint64_t ms = VKMM_OSAL_GetTimeInUnits(1000) - t0;
        r.push_back(osal_mailbox_readtimed(&out, &reply, 0));
        r.push_back(reply.cmd);
        r.push_back(reply.status);
        r.push_back(reply.size);
        // 100 reads, each followed by at least 50 ms.
        r.push_back(ms >= 100 * 50 && ms < 100 * 70);
        // Still zero: the measurement gave up before any lens move was sent.
        r.push_back(int64_t(g_controls.size()));
        osal_mailbox_release(&out);
        osal_mailbox_release(&ctx->mbx_out);
        osal_mailbox_release(&ctx->mbx_in);
        // The context holds the pointer to hllc_data and both mailboxes, so they are released
        // first and the context after them. The manager goes last because the back end was given
        // it as its handle.
        VKMM_OSAL_Free(ctx->hllc_data);
        VKMM_OSAL_Free(ctx);
        hai_manager_destroy(m);
    });
    EXPECT_EQ(r, (std::vector<int64_t>{0, 0, 0, 0x8000000F, 1, 0, 1, 0}));
}

}  // namespace
