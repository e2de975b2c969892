// The plug-in's side of the lens link: the configuration payload byte by
// byte against the message table, its limits, the answers it accepts; the
// task started and stopped by camera name, names that do not fit, a lens
// that is missing, two cameras side by side, a stale answer at exit, the
// time stamp and the move answer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "af_fw_hllc.h"
#include "camera_DRV.h"
#include "fw_test.h"
#include "hal_lens_submodules.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

// Writes the level straight into the shared trace memory, through a volatile pointer so the store
// is not optimised away, and then selects the trace groups. A test that searches the console text
// has to call this first.
void trace_on() {
    *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
    VKMM_OSAL_SetTraceGroup(0x21);
}

void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) { memcpy(&b[off], &v, 4); }
void put16(std::vector<uint8_t>& b, size_t off, uint16_t v) { memcpy(&b[off], &v, 2); }

// The result of the name builder is not looked at here, so call this just with a camera name and
// suffix known to fit the box.
std::string name_of(const char* camera, const char* suffix) {
    char box[OSAL_MAILBOX_NAME_SIZE];
    osal_mailbox_build_name(box, sizeof box, camera, suffix);
    return box;
}

// A tuning record with a distinct value in every field.
struct Tuning {
    // All three arrays are longer than the largest count a case uses (65 steps, 33 driver words),
    // so the cases over the limit still point at real data. Steps run down from -100 and times up
    // from 1000, which makes a shifted or swapped entry show.
    int16_t steps[70];
    uint16_t times[70];
    uint32_t driver[40];
    // The record points into this object's own arrays. A copy of it, such as the one a context
    // gets, is good just while this Tuning lives, and a copied Tuning would still point at the
    // arrays of the first.
    dcc_hllc rec{};
    Tuning(uint32_t nsteps, uint32_t ndriver, uint8_t driverEnable) {
        for (int i = 0; i < 70; ++i) steps[i] = int16_t(-100 - i), times[i] = uint16_t(1000 + i);
        for (int i = 0; i < 40; ++i) driver[i] = 0xD0000000u + uint32_t(i);
        rec.lens_min = -11;
        rec.lens_max = 1022;
        rec.step_time_us = 103;
        rec.back_ratio_den = 2;
        rec.back_ratio_num = 3;
        for (int i = 0; i < 5; ++i) rec.reserved_bytes[i] = uint8_t(0xA0 + i);
        rec.lens_type = 1;
        // From here to fine_step_size each value is the byte offset at which the payload must
        // carry it: 28 here, 32 for pwm_per_lsb_denom, up to 52. A field written to the wrong
        // place then shows as a wrong number.
        rec.measurement_time = 28;
        rec.pwm_per_lsb_denom = 32;
        rec.target_pos_thr = 36;
        rec.move2pos_timeout_max = 40;
        rec.min_position_diff_thr = 44;
        rec.rough_step_size = 48;
        rec.fine_step_size = 52;
        rec.lens_reg_size = 7;
        rec.anti_hyst_step = 60;
        rec.vcm_move_steps = 62;
        rec.vcm_diff_delta = 64;
        rec.vcm_hyst_period_us = 68;
        rec.vcm_aprox_step_delay = 7676;   // comes first in the record
        rec.vcm_min_us_per_lsb = 7272;
        rec.vcm_diff_mv_time = 80;
        rec.vcm_diff_ps_time = 84;
        rec.test_steps_enable = 1;
        rec.test_steps_count = nsteps;
        rec.test_steps = steps;
        rec.test_times_count = nsteps;
        rec.test_times = times;
        rec.driver_tuning_enable = driverEnable;
        rec.driver_tuning_count = ndriver;
        rec.driver_tuning = driver;
    }
    // The payload as the message table lays it out.
    std::vector<uint8_t> payload(uint32_t driverSent) const {
        // The size is 352 bytes up to the driver words plus 32 words of 4, which gives 480.
        // Starting from zeros also fixes what the gaps (bytes 26, 27, 66, 67 and 89) and the
        // unused table slots must hold.
        std::vector<uint8_t> b(480, 0);
        put32(b, 0, uint32_t(-11));
        put32(b, 4, 1022);
        put32(b, 8, 103);
        put32(b, 12, 2);
        put32(b, 16, 3);
        for (int i = 0; i < 5; ++i) b[20 + i] = uint8_t(0xA0 + i);
        b[25] = 1;
        for (uint32_t off = 28; off <= 52; off += 4) put32(b, off, off);
        put32(b, 56, 7);
        put16(b, 60, 60);
        put16(b, 62, 62);
        put16(b, 64, 64);
        put32(b, 68, 68);
        // These two go out in the opposite order to the record: vcm_min_us_per_lsb at 72 and
        // vcm_aprox_step_delay at 76. A plain copy in record order would put 7676 at 72 and fail
        // the comparison.
        put32(b, 72, 7272);
        put32(b, 76, 7676);
        put32(b, 80, 80);
        put32(b, 84, 84);
        b[88] = 1;
        put16(b, 90, uint16_t(rec.test_steps_count));
        // Both tables have 64 slots of two bytes: steps from 92 to 219, times from 220 to 347.
        // With 3 steps, the steps sit at 92, 94 and 96, the times at 220, 222 and 224, and the
        // rest stays zero.
        for (uint32_t i = 0; i < rec.test_steps_count; ++i) {
            put16(b, 92 + 2 * i, uint16_t(steps[i]));
            put16(b, 220 + 2 * i, times[i]);
        }
        // The length comes from the caller and not from the record, because a record with 5 driver
        // words that is not enabled must go out with length 0.
        put32(b, 348, driverSent);
        for (uint32_t i = 0; i < driverSent; ++i) put32(b, 352 + 4 * i, driver[i]);
        return b;
    }
};

// One thread plays both ends. The test holds second handles on the two mailboxes, queues the
// task's answer before the call, and afterwards reads what the plug-in sent.
TEST(AffwHllc, ConfigurationPayloadLimitsAndAnswers) {
    struct Case {
        const char* what;
        uint32_t steps, driver;
        uint8_t driverEnable;
        // Zero stands for no answer at all. An accepted answer is the command with the top bit
        // set, so command 14 is answered by 0x8000000E.
        uint32_t answerCmd, answerStatus;
        int32_t result;
        // Kept apart from the result because a call can fail after sending: a bad status, a wrong
        // command or a timeout still leaves a message in the input mailbox, while a count over its
        // limit must send nothing.
        bool sent;
        uint32_t driverSent;
    };
    const std::vector<Case> cases = {
        {"64 test steps and 32 driver words", 64, 32, 1, 0x8000000E, 0, 0, true, 32},
        {"65 test steps", 65, 0, 1, 0x8000000E, 0, 1, false, 0},
        {"33 driver words", 3, 33, 1, 0x8000000E, 0, 1, false, 0},
        {"driver tuning not enabled goes with length 0", 3, 5, 2, 0x8000000E, 0, 0, true, 0},
        {"an answer with status 1", 3, 0, 1, 0x8000000E, 1, 1, true, 0},
        {"an answer of another command", 3, 0, 1, 0x80000011, 0, 1, true, 0},
        {"no answer: given up after 2 s", 3, 0, 1, 0, 0, 1, true, 0},
    };
    std::vector<std::string> bad;
    fwtest::Board b;
    b.run([&] {
        auto ctx = std::make_unique<AffwContext>();
        strcpy(ctx->camera_name, "camP");
        const std::string in = name_of("camP", "_0/mq_hllc_in"), out = name_of("camP", "_0/mq_hllc_out");
        osal_mailbox_create(&ctx->mbx_hllc_in, in.c_str());
        osal_mailbox_create(&ctx->mbx_hllc_out, out.c_str());
        // Creating a mailbox under a name that exists already joins the same queue, so these
        // handles see what the context's handles write, and the other way round.
        OsalMailbox taskIn{}, taskOut{};
        osal_mailbox_create(&taskIn, in.c_str());
        osal_mailbox_create(&taskOut, out.c_str());
        for (const Case& c : cases) {
            Tuning t(c.steps, c.driver, c.driverEnable);
            ctx->hllc_tuning = t.rec;
            Cam3AThreadMsg answer{};
            answer.cmd = c.answerCmd;
            answer.status = c.answerStatus;
            // Nothing runs beside this thread to answer later, so the answer has to be queued
            // before affw_config_hllc starts to wait.
            if (c.answerCmd) osal_mailbox_write(&taskOut, &answer);   // the answer waits already
            const uint64_t t0 = VKMM_OSAL_GetTimeInUnits(1000);
            const int32_t r = affw_config_hllc(ctx.get());
            const uint64_t waited = VKMM_OSAL_GetTimeInUnits(1000) - t0;
            Cam3AThreadMsg got{};
            // A timeout of 0 polls: a return of 0 means a message was there. Reading it also
            // empties the input mailbox for the next case.
            const bool sent = osal_mailbox_readtimed(&taskIn, &got, 0) == 0;
            // A refused configuration never reads its answer. Left in the queue, it would be taken
            // as the answer of the next case and hide that case's own.
            if (!sent) osal_mailbox_readtimed(&taskOut, &answer, 0);   // take back the unused answer
            std::string wrong;
            if (!c.answerCmd && (waited < 1990 || waited > 2010)) wrong += " waited " + std::to_string(waited);
            if (c.answerCmd && waited > 20) wrong += " waited " + std::to_string(waited);
            if (r != c.result) wrong += " result " + std::to_string(r);
            if (sent != c.sent) wrong += sent ? " sent" : " not sent";
            // The size is 480 in each sent case, even with no driver words, since the message has
            // a fixed layout.
            if (sent && (got.cmd != 14 || got.status != 0 || got.size != 480)) wrong += " header";
            if (sent && memcmp(got.payload, t.payload(c.driverSent).data(), 480) != 0) wrong += " payload";
            if (!wrong.empty()) bad.push_back(std::string(c.what) + ":" + wrong);
        }
        osal_mailbox_release(&taskIn);
        osal_mailbox_release(&taskOut);
        osal_mailbox_release(&ctx->mbx_hllc_in);
        osal_mailbox_release(&ctx->mbx_hllc_out);
    });
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad);
}

// A camera component that counts the lens moves it gets.
int g_lensMoves;
MSP_ERROR_TYPE camera_control(MSP_HANDLE, uint32_t, void*) {
    ++g_lensMoves;
    return MSP_ERROR_NONE;
}

// Results are pushed to r in the order of the steps and compared as one list at the end, so a step
// added or moved here needs the same change in that list.
TEST(AffwHllc, TasksByCameraNameMissingLensTwoCamerasAndAStaleAnswer) {
    std::vector<int64_t> r;
    std::string con;
    uint32_t startStamp = 0, endStamp = 0;
    int32_t parsedPos = 0;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        // The baseline is taken before the manager exists and compared after it is destroyed; a
        // difference other than 0 means a block was left allocated.
        const uint32_t blocks = VKMM_OSAL_GetMemCounter();
        MSP_COMPONENT_TYPE cam{};
        cam.control = camera_control;
        HalCameraDevice dev{&cam};
        HalManager* m = hai_manager_create();
        hai_manager_config_camera(m, "cam0", intptr_t(&dev));
        // The id is the manager's address cut to 32 bits, so this works where such addresses fit
        // in 32 bits. Id 0 stands for a camera without a lens.
        auto make = [&](const std::string& name, uint32_t id) {
            auto c = std::make_unique<AffwContext>();
            strncpy(c->camera_name, name.c_str(), sizeof c->camera_name - 1);
            c->camera_id = id;
            return c;
        };
        // Names: 35 characters do not fit, 34 do.
        auto longer = make(std::string(35, 'n'), uint32_t(uintptr_t(m)));
        r.push_back(affw_init_hllc(longer.get()));
        r.push_back(osal_mailbox_registry_size());
        auto fits = make(std::string(34, 'n'), uint32_t(uintptr_t(m)));
        r.push_back(affw_init_hllc(fits.get()));
        // Two users are expected on the input name while the task runs: the plug-in's handle and
        // the task's.
        r.push_back(osal_mailbox_registry_users(name_of(fits->camera_name, "_0/mq_hllc_in").c_str()));
        r.push_back(affw_deinit_hllc(fits.get()));
        // No lens: the initialise answer has status 1; nothing stays behind.
        auto none = make("Nolens", 0);
        r.push_back(affw_init_hllc(none.get()));
        r.push_back(osal_mailbox_registry_size());
        // Two cameras side by side never see each other's answers.
        auto a = make("Virezav", uint32_t(uintptr_t(m)));
        auto bb = make("Ostrel", uint32_t(uintptr_t(m)));
        r.push_back(affw_init_hllc(a.get()));
        r.push_back(affw_init_hllc(bb.get()));
        dcc_hllc t{};
        t.lens_max = 1023;
        t.step_time_us = 100;
        t.back_ratio_den = t.back_ratio_num = 1;
        t.lens_type = 1;
        t.lens_reg_size = 7;
        a->hllc_tuning = bb->hllc_tuning = t;
        r.push_back(affw_config_hllc(a.get()));
        r.push_back(affw_config_hllc(bb.get()));
        a->lens_msg = Cam3AThreadMsg{17, 6, 0, {}};
        osal_mailbox_write(&a->mbx_hllc_in, &a->lens_msg);
        Cam3AThreadMsg got{};
        // The other camera's mailbox is read first and must stay empty for 20 ms (-1). Then the
        // first camera's gives command 17 with the top bit, 0x80000011, and the status 6 that was
        // sent.
        r.push_back(osal_mailbox_readtimed(&bb->mbx_hllc_out, &got, 20));
        r.push_back(osal_mailbox_readtimed(&a->mbx_hllc_out, &got, 20));
        r.push_back(got.cmd);
        r.push_back(got.status);
        // A time stamp gets no answer.
        bb->h3a_time_stamp = 5555;
        affw_h3a_time_send(bb.get());
        r.push_back(osal_mailbox_readtimed(&bb->mbx_hllc_out, &got, 20));
        // A move whose answer is left in the output mailbox; exit takes it.
        g_lensMoves = 0;
        bb->lens_msg = Cam3AThreadMsg{15, 0, 16, {}};
        // The step count is the first four bytes of the 16-byte payload; the others stay zero.
        const int32_t steps = 40;
        memcpy(bb->lens_msg.payload, &steps, 4);
        osal_mailbox_write(&bb->mbx_hllc_in, &bb->lens_msg);
        Thalos_TaskSleep(200);   // the park and the move run meanwhile
        r.push_back(g_lensMoves > 0);
        // The answer is what a move answer is; the plug-in takes it in.
        OsalMailbox peek{};
        osal_mailbox_create(&peek, name_of("Ostrel", "_0/mq_hllc_out").c_str());
        r.push_back(osal_mailbox_readtimed(&peek, &got, 0));
        bb->affw_tuning.profiling_enable = 1;
        affw_parse_hllc_message(bb.get(), &got);
        startStamp = bb->prof_lens_start;
        endStamp = bb->lens_end_time;
        parsedPos = bb->lens_position;
        // With the move answer back in the queue, affw_deinit_hllc finds it ahead of the answer to
        // its own exit message and has to get past it to return 0.
        osal_mailbox_write(&peek, &got);   // back where it was, stale
        osal_mailbox_release(&peek);
        r.push_back(affw_deinit_hllc(bb.get()));
        r.push_back(affw_deinit_hllc(a.get()));
        r.push_back(osal_mailbox_registry_size());
        // The manager goes after both tasks have ended, because the camera ids refer to it.
        hai_manager_destroy(m);
        r.push_back(int64_t(VKMM_OSAL_GetMemCounter()) - blocks);
        con = b.console();
    });
    EXPECT_EQ(r, (std::vector<int64_t>{1, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0, -1, 0, 0x80000011, 6, -1, 1, 0, 0, 0, 0, 0}));
    EXPECT_NE(con.find("AFFW HLLC: Wrong message status."), std::string::npos);
    // The position in the answer equals the 40 steps asked for. Counting lens moves alone would
    // not show this, since the park moves the lens too.
    EXPECT_EQ(parsedPos, 40) << con;
    EXPECT_GT(endStamp, startStamp);
}

}  // namespace
