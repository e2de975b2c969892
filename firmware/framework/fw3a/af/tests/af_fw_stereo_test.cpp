// The two-camera auto-focus plug-in's entries through its table: create on
// a stereo camera's lens HAL with the built-in tuning, control, frames that
// move both lenses, delete with nothing left; a create whose right lens
// fails its initialisation leaves nothing either (the left task stopped,
// all four mailboxes released).
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "affw_stereo.h"
#include "camera_DRV.h"
#include "fw_test.h"
#include "hal_lens_submodules.h"
#include "vkmm_osal.h"

namespace {

std::set<uint32_t> g_lensCommands;  // the stereo camera's lens controls by command
MSP_ERROR_TYPE stereo_camera_control(MSP_HANDLE, uint32_t cmd, void* param) {
    const auto* req = static_cast<const CAMERA_CONTROL_REQUEST*>(param);
    if (req->selector == 2) g_lensCommands.insert(cmd);
    return MSP_ERROR_NONE;
}

struct Plugin {
    MSP_COMPONENT_TYPE cam{};
    HalCameraDevice dev{&cam};
    HalManager* m = nullptr;
    Cam3ASysServers servers{};
    AffwConfig config{};
    AffwH3aConfig h3a{};
    AffwCreateInput in{};
    Plugin() {
        cam.control = stereo_camera_control;
        m = hai_manager_create();
        hai_manager_config_camera(m, "cam0", intptr_t(&dev));
        m->lensOps = hal_cam_lens_relative_stereo_registration.ops;
        strcpy(servers.cameraName, "Gnopfxu");
        config.focusMode = AF_MODE_AUTO;
        config.full = {0, 0, 1296, 976};
        config.active = {0, 0, 1280, 960};
        config.pixelClock = 48000000;
        in = {m, &servers, &config, &h3a};
    }
    ~Plugin() { hai_manager_destroy(m); }
};

TEST(AffwStereoPlugin, CreateControlFramesAndDeleteThroughTheTable) {
    std::vector<int64_t> r;
    fwtest::Board b;
    b.run([&] {
        const uint32_t blocks = VKMM_OSAL_GetMemCounter();
        {
            Plugin p;
            g_lensCommands.clear();
            const Cam3AFocusEntries& e = AFFW_STEREO_PLUGIN_ENTRIES;
            void* h = nullptr;
            r.push_back(e.create(&h, &p.in));
            r.push_back(osal_mailbox_registry_size());
            r.push_back(osal_mailbox_registry_users("/tmp/3afw_mbox_Gnopfxu_1_mq_hllc_in"));
            auto* c = static_cast<AffwStereoContext*>(h);
            r.push_back(c->lens[0].af_output != nullptr && c->lens[1].af_output != nullptr &&
                        c->lens[0].af_output != c->lens[1].af_output);
            p.config.suspend = 0;
            AffwControlInput ci{&p.config, &p.h3a};
            r.push_back(e.control(h, &ci));
            // Frames of flat statistics, 33 ms apart, both cameras alike.
            std::vector<uint8_t> stats(15 * 15 * AFFW_H3A_PAXEL_BYTES, 0);
            auto in = std::make_unique<AffwStereoProcessInput>();
            memset(in.get(), 0, sizeof *in);
            in->winCount = 15 * 15;
            in->paxelArea = 400;
            in->h3aCountX = in->h3aCountY = 15;
            for (uint32_t k = 0; k < 2; ++k) {
                in->statistics[k] = uint32_t(uintptr_t(stats.data()));
                in->exposureTime[k] = 10000;
            }
            AffwResult out{};
            for (uint32_t f = 0; f < 6; ++f) {
                in->frameNumber = f;
                in->leftMicroseconds = in->rightMicroseconds = 100000 + 33000 * f;
                e.process(h, reinterpret_cast<AffwProcessInput*>(in.get()), &out);
                VKMM_OSAL_SleepTask(5);  // the lens tasks answer meanwhile
            }
            r.push_back(e.status(h, &out));
            r.push_back(e.del(h));
            r.push_back(osal_mailbox_registry_size());
        }
        r.push_back(int64_t(VKMM_OSAL_GetMemCounter()) - blocks);
    });
    EXPECT_EQ(r, (std::vector<int64_t>{0, 4, 2, 1, 0, 0, 0, 0, 0}));
    // Both lenses were moved, each by its own command.
    EXPECT_EQ(g_lensCommands, (std::set<uint32_t>{0, 1}));
}

TEST(AffwStereoPlugin, ACreateWhoseRightLensFailsLeavesNothing) {
    std::vector<int64_t> r;
    std::string con;
    fwtest::Board b;
    b.run([&] {
        const uint32_t blocks = VKMM_OSAL_GetMemCounter();
        {
            Plugin p;
            // A wrong answer already waits on the right lens's reply mailbox:
            // its initialisation fails after the left lens's succeeded.
            OsalMailbox stale{};
            osal_mailbox_create(&stale, "/tmp/3afw_mbox_Gnopfxu_1_mq_hllc_out");
            Cam3AThreadMsg m{};
            m.cmd = CAM3A_CMD_HLLC_ABORT | CAM3A_MSG_REPLY_FLAG;
            osal_mailbox_write(&stale, &m);
            void* h = reinterpret_cast<void*>(1);
            r.push_back(AFFW_STEREO_PLUGIN_ENTRIES.create(&h, &p.in));
            r.push_back(h == nullptr);
            // Only the test's own record is left open (the name builder writes each
            // "/" as "_").
            r.push_back(osal_mailbox_registry_size());
            osal_mailbox_release(&stale);
            r.push_back(osal_mailbox_registry_size());
        }
        r.push_back(int64_t(VKMM_OSAL_GetMemCounter()) - blocks);
        con = b.console();
    });
    EXPECT_EQ(r, (std::vector<int64_t>{1, 1, 1, 0, 0})) << con;
}

}  // namespace

namespace {

// With calibration switched off by the tuning the two-camera build says so
// in its own words and reads nothing; switched on, it reads the EEPROM as
// the one-camera build does (an unreadable server is its failure).
TEST(AffwStereoPlugin, CalibrationSwitchedOffByTheTuningIsSaidAndLeavesTheRecord) {
    std::vector<int64_t> r;
    std::string con;
    fwtest::Board b;
    b.run([&] {
        const uint32_t trace = affw_trace_misc;
        *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
        VKMM_OSAL_SetTraceGroup(0x21);
        affw_trace_misc |= 1u << 3;
        auto c = std::make_unique<AffwContext>();
        memset(c.get(), 0, sizeof *c);
        c->calibration.mac_pos_max = 123;
        c->affw_tuning.calibration_enable = 0;
        r.push_back(affw_eeprom_apply_stereo(c.get(), nullptr));
        r.push_back(c->calibration.mac_pos_max);
        c->affw_tuning.calibration_enable = 1;
        r.push_back(affw_eeprom_apply_stereo(c.get(), nullptr));
        affw_trace_misc = trace;
        con = b.console();
    });
    EXPECT_EQ(r, (std::vector<int64_t>{0, 123, 1})) << con;
    EXPECT_NE(con.find("AFFW : Calibration data switched off from DTP."), std::string::npos) << con;
    EXPECT_EQ(con.find("AFFW : Calibration data switched off from DCC."), std::string::npos) << con;
}

}  // namespace

namespace {

size_t count_in(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// The end-of-search printout: each camera's own status, final position,
// step log, gain, exposure time and lens positions; the maker note from the
// left camera; nothing of it with filter selection or a forced end.
TEST(AffwStereoPlugin, TheResultsPrintShowsEachCameraAndTheMakerNoteTheLeft) {
    struct Case {
        const char* what;
        uint8_t filterSelect;
        uint32_t options;
        bool printed;
    } cases[] = {
        {"a search that ended", 0, 0, true},
        {"filter selection", 1, 0, false},
        {"a forced end", 0, AFFW_ST_FORCED_END, false},
    };
    for (const Case& k : cases) {
        std::string con;
        AffwMakerNote note{};
        fwtest::Board b;
        b.run([&] {
            *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) =
                4;
            VKMM_OSAL_SetTraceGroup(0x21);
            const uint32_t trace = affw_trace_misc;
            affw_trace_misc |= 1u << 4;
            auto c = std::make_unique<AffwStereoContext>();
            memset(c.get(), 0, sizeof *c);
            auto lib = std::make_unique<AfSearchInstance[]>(2);
            auto out = std::make_unique<AfSearchOutput[]>(2);
            for (uint32_t s = 0; s < 2; ++s) {
                memset(&lib[s], 0, sizeof lib[s]);
                memset(&out[s], 0, sizeof out[s]);
                for (uint32_t i = 0; i < 24; ++i) lib[s].positions[i] = int32_t(100 * (s + 1) + i);
                for (uint32_t p = 0; p < 9; ++p) lib[s].fv1[p][0] = 1000 * (s + 1) + p;
                out[s].target = int32_t(400 + 111 * s);
                out[s].success = s == 0 ? 1 : 0;  // the right search failed
                out[s].paxel_list[0] = int16_t(7 + s);
                out[s].paxel_list[1] = int16_t(20 + s);
                out[s].paxel_list[2] = -1;
                AffwStereoLens& l = c->lens[s];
                l.af_library = &lib[s];
                l.af_output = &out[s];
                l.exposure_time = 10000 + 5000 * s;
                l.analog_gain = 20 + 5 * s;
            }
            c->common.affw_tuning.filt_select_enable = k.filterSelect;
            c->options = k.options;
            c->common.maker_note.total_frames = 10;
            affw_print_results_stereo(c.get());
            note = c->common.maker_note;
            affw_trace_misc = trace;
            con = b.console();
        });
        EXPECT_NE(con.find("Enter (filt_select_enable=" + std::to_string(k.filterSelect) + ", forced_end=" +
                           std::to_string(k.options ? 1 : 0) + ")"),
                  std::string::npos)
            << k.what << con;
        EXPECT_NE(con.find("AFFW Miscelaneous: Exit ok"), std::string::npos) << k.what;
        if (!k.printed) {
            EXPECT_EQ(con.find("AF left status"), std::string::npos) << k.what;
            EXPECT_EQ(note.final_position, 0) << k.what;
            continue;
        }
        for (const char* line :
             {"AF left status: SUCCESS", "AF right status: FAIL", "Left lens final position: 400",
              "Right lens final position: 511", "Left WOI: 7", "Left WOI: 20", "Right WOI: 8", "Right WOI: 21",
              "Focus mode: AF_MODE_AUTO", "Left analog gain: 20", "Right analog gain: 25", "Left exposure time: 10000",
              "Right exposure time: 15000", "Total frames: 10", "AF time: 330000us", "Left AF steps:",
              "{   100   101   102   103   104   105   106   107 }", "Right AF steps:",
              "{   216   217   218   219   220   221   222   223 }"})
            EXPECT_NE(con.find(line), std::string::npos) << k.what << ": " << line << con;
        EXPECT_EQ(count_in(con, " WOI: "), 4u) << k.what;
        EXPECT_EQ(con.find("ZONE ALG"), std::string::npos) << k.what;
        // The maker note: the left camera's position, zone and first step.
        EXPECT_EQ(note.final_position, 400) << k.what;
        EXPECT_EQ(note.zone_algorithm, 7) << k.what;
        uint32_t rec[10];
        memcpy(rec, note.iteration_records, sizeof rec);
        EXPECT_EQ(rec[0], 100u) << k.what;
        EXPECT_EQ(rec[1], 1000u) << k.what;
        EXPECT_EQ(rec[9], 1008u) << k.what;
    }
}

}  // namespace
