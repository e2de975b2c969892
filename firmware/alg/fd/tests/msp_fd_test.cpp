// "MSP.FD" on the board: the checks of open and config, a config value out
// of range refused by the engine's setter at the next run, misaligned
// buffers, a count above what the result buffer holds, the two buffers in
// either order, an engine that never completes, an init whose resource
// manager fails; and what the engine finds in pictures of drawn faces.
#include "fd_test_util.h"

namespace {

using namespace fdtest;

// The fields run centre X, centre Y, size, confidence, angle, as the checks at the end of the test
// compare them. Sizes, confidences and angles differ between the three faces, so a swapped field
// or a wrong index shows up.
const std::vector<sim::simcop::Model::Face> kScript = {{100, 80, 40, 9, 0}, {200, 120, 24, 5, 90}, {300, 200, 60, 7, 270}};

// Faces that differ by index, so a face stored at the wrong place is caught: face 34 has centre
// (248, 190), size 54 and confidence 34 % 16 = 2. The last of 40 has centre (283, 215), still
// inside a 320 x 240 picture.
std::vector<sim::simcop::Model::Face> scripted_grid(size_t n) {
    std::vector<sim::simcop::Model::Face> f;
    for (size_t i = 0; i < n; ++i) f.push_back({uint32_t(10 + i * 7), uint32_t(20 + i * 5), uint32_t(20 + i), uint32_t(i % 16), 0});
    return f;
}

// What one case leaves behind. It is filled while the board runs and checked after the board has
// stopped. The 99s and 0xFFFFs mark steps that were not reached, so a skipped step cannot pass for
// a result of 0.
struct Outcome {
    MSP_ERROR_TYPE init = 99, open = 99, config = 99, first = 99, second = 99;
    bool handle = false;
    size_t eventsAfterFirst = 99;
    std::vector<uintptr_t> values;  // event values in order
    std::vector<MSP_BUFFER_TYPE*> buffers;
    FD_FACE_RESULTS res{};
    uint32_t startX = 0xFFFF, threshold = 0xFFFF;
    uint64_t runMs = 0;
};

// Runs the table one case at a time, each on a board of its own, so an engine left hanging or a
// refused setting does not carry over into the next case.
TEST(MspFd, ProviderCases) {
    struct Case {
        const char* name;
        std::function<void(Settings&)> settings;             // open parameters
        uint32_t configIndex;                                 // 99: no config
        // Called just when configIndex is not 99, so the cases without a config can leave it null.
        std::function<void*(void)> record;                    // the config record
        uint32_t picture, work;                               // descriptor addresses
        bool resultFirst;                                     // queue the result buffer first
        std::vector<sim::simcop::Model::Face> script;         // scripted engine
        // Handed to the engine model with the script: 100000 ns is 0.1 ms, well inside the
        // provider's 1000 ms bound, while 60000000000 ns is 60 s, so the bound ends that run
        // first.
        uint64_t delayNs;
        bool rm;                                              // resource manager initialised
        // The codes expected; 99 stands for a step the case does not reach, matching the initial
        // values in Outcome.
        MSP_ERROR_TYPE init, open, config;
        // May exceed the faces stored: with 40 scripted faces the count stays 40 while 35 entries
        // are compared.
        uint16_t count;                                       // the result's count
        size_t faces;                                         // faces expected read (from the script)
        // When null, the console must hold no "Error ::" at all.
        const char* trace;                                    // a line the trace must hold
        std::function<void(const Outcome&)> more;
        // Profile 1 drives the engine without the resource manager; the
        // board has no host power manager to grant the engine's power.
        MSP_PROFILE_TYPE profile = MSP_PROFILE_HOST;
    };
    // Static, so the captureless lambdas in the table can return their addresses and the records
    // outlive the MSP_config call.
    static FD_ROI roi161{161, 0, 320, 240};
    static uint32_t thr12 = 12;
    const Case cases[] = {
        {"picture 321 wide", [](Settings& s) { s.width = 321; }, 99, nullptr, kPicture, kWorkArea, false, kScript, 100000,
         true, 0, 513, 99, 3, 3, "Exiting because : (ptParams->ulWidth != 320)", nullptr},
        {"picture 239 high", [](Settings& s) { s.height = 239; }, 99, nullptr, kPicture, kWorkArea, false, kScript, 100000,
         true, 0, 513, 99, 3, 3, "Exiting because : (ptParams->ulHeight != 240)", nullptr},
        {"region start X 161 at open", [](Settings& s) { s.roi.ulStartX = 161; }, 99, nullptr, kPicture, kWorkArea, false,
         kScript, 100000, true, 0, 513, 99, 3, 3, "Exiting because : (ptRoi->ulStartX > 160)", nullptr},
        {"region start Y 121 at open", [](Settings& s) { s.roi.ulStartY = 121; }, 99, nullptr, kPicture, kWorkArea, false,
         kScript, 100000, true, 0, 513, 99, 3, 3, "Exiting because : (ptRoi->ulStartY > 120)", nullptr},
        {"region start X 161 by config", nullptr, FD_CONFIG_ROI, [] { return static_cast<void*>(&roi161); }, kPicture,
         kWorkArea, false, kScript, 100000, true, 0, 0, 513, 3, 3, "(_CSL_fdSetImageStartX(Fdhndl, ptRoi->ulStartX) != CSL_SOK)",
         [](const Outcome& o) { EXPECT_EQ(o.startX, 0u) << "the engine keeps its start X"; }},
        {"threshold 12 by config", nullptr, FD_CONFIG_THRESHOLD, [] { return static_cast<void*>(&thr12); }, kPicture,
         kWorkArea, false, kScript, 100000, true, 0, 0, 513, 3, 3, "_CSL_fdSetThresholdValue(Fdhndl",
         [](const Outcome& o) { EXPECT_EQ(o.threshold, 5u) << "the engine keeps its threshold"; }},
        {"picture 8 bytes off alignment", nullptr, 99, nullptr, kPicture + 8, kWorkArea, false, kScript, 100000, true, 0,
         0, 99, 3, 3, "Exiting because : tErr != MSP_ERROR_NONE", nullptr},
        {"work area 16 bytes off alignment", nullptr, 99, nullptr, kPicture, kWorkArea + 16, false, kScript, 100000, true,
         0, 0, 99, 3, 3, "Exiting because : tErr != MSP_ERROR_NONE", nullptr},
        {"engine counts 40", nullptr, 99, nullptr, kPicture, kWorkArea, false, scripted_grid(40), 100000, true, 0, 0, 99,
         40, 35, nullptr,
         [](const Outcome& o) { EXPECT_EQ(o.res.atFaces[34].usSize, 20 + 34) << "the 35th face is read"; }},
        {"result buffer first", nullptr, 99, nullptr, kPicture, kWorkArea, true, kScript, 100000, true, 0, 0, 99, 3, 3,
         nullptr, nullptr},
        {"engine that never completes", nullptr, 99, nullptr, kPicture, kWorkArea, false, kScript, 60000000000ull, true, 0,
         0, 99, 0, 0, "face detect: no completion within 1000 ms",
         [](const Outcome& o) {
             EXPECT_GE(o.runMs, 1000u) << "the run waits its bound";
             // Leaves 100 ms of slack above the bound.
             EXPECT_LT(o.runMs, 1100u) << "and no longer";
         }},
        {"resource manager not running", nullptr, 99, nullptr, kPicture, kWorkArea, false, kScript, 100000, false, 2, 99,
         99, 0, 0, "Error :: src/msp_fd : MSP_FD_init : ", nullptr, MSP_PROFILE_REMOTE},
        {"engine power refused", nullptr, 99, nullptr, kPicture, kWorkArea, false, kScript, 100000, true, 0, 0, 99, 0, 0,
         "Error :: src/msp_fd : MSP_FD_open : 75 :: Exiting because : eRMStatus != RM_STATUS_SUCCESS",
         [](const Outcome& o) { EXPECT_EQ(o.threshold, 0u) << "the engine is not programmed"; }, MSP_PROFILE_REMOTE},
    };
    for (const Case& c : cases) {
        Outcome o;
        const BoardRun r = on_board(
            [&] {
                fresh(c.rm);
                Events ev;
                MSP_APPCBPARAM_TYPE cb{&ev, Events::cb};
                MSP_HANDLE h = nullptr;
                o.init = MSP_init(&h, "MSP.FD", c.profile, &cb);
                o.handle = h != nullptr;
                // Without an instance there is nothing to close; the later fields keep their 99s.
                if (o.init != MSP_ERROR_NONE) return;
                Settings s;
                if (c.settings) c.settings(s);
                // Copies the scalar settings and points at s.roi, so the case's changes must be
                // made before this and s must stay alive through the open.
                FD_OPEN_PARAMS op = open_params(s);
                auto* comp = static_cast<MSP_COMPONENT_TYPE*>(h);
                o.open = comp->open(h, &op);
                if (o.open != MSP_ERROR_NONE) {
                    // An open refused by its checks: make the engine usable
                    // to see that a later good open still runs.
                    Settings good;
                    // The second open is checked on the spot and not stored, so o.open keeps the
                    // refusal code, 513, for the table's comparison.
                    FD_OPEN_PARAMS gp = open_params(good);
                    comp->close(h);
                    EXPECT_EQ(comp->open(h, &gp), 0u) << c.name;
                }
                if (c.configIndex != 99) o.config = MSP_config(h, c.configIndex, c.record());
                // No picture is written at these addresses, because the scripted engine supplies
                // the faces. The result starts zeroed, so a run that stores nothing reads as count
                // 0.
                Buffers run(c.picture, c.work);
                const uint64_t t0 = VKMM_OSAL_GetTimeInUnits(1000);
                o.first = MSP_process(h, c.resultFirst ? &run.out : &run.in, 0);
                // Must be sampled between the two calls; after the second one both buffers have
                // been returned.
                o.eventsAfterFirst = ev.data.size();
                o.second = MSP_process(h, c.resultFirst ? &run.in : &run.out, 0);
                o.runMs = VKMM_OSAL_GetTimeInUnits(1000) - t0;
                // Read before close, while the registers still show what the run used. A refused
                // config must leave the values from open: start X 0 and threshold 5.
                o.startX = hw_read32(CSL_FD_REGS + CSL_FD_STARTX), o.threshold = hw_read32(CSL_FD_REGS + CSL_FD_THRESHOLD);
                for (auto& e : ev.data) o.values.push_back(e.first), o.buffers.push_back(e.second);
                // The buffers end with this lambda, so the result is copied out for the later
                // checks.
                o.res = run.res;
                // The guard follows the 352-byte result. With 40 scripted faces, a 36th entry
                // would start here with centre X 10 + 35 * 7 = 255 and overwrite 0xBEEF.
                EXPECT_EQ(run.guard[0], 0xBEEF) << c.name << ": nothing past the 35th face";
                // The picture comes back before the result whichever was queued first. The size
                // test keeps a missing event from indexing past the vector.
                EXPECT_EQ(o.buffers.size() == 2 ? o.buffers[0] : nullptr, &run.in) << c.name;
                EXPECT_EQ(o.buffers.size() == 2 ? o.buffers[1] : nullptr, &run.out) << c.name;
                EXPECT_EQ(comp->close(h), 0u) << c.name;
                EXPECT_EQ(MSP_deInit(h), 0u) << c.name;
                // Matters most for the refused-power case, the one that gets this far with the
                // remote profile.
                EXPECT_EQ(RM_TestClientCount(), 0u) << c.name << ": the client is gone";
            },
            [&](sim::Board& b) { b.simcop()->fd_script(c.script, c.delayNs); });
        SCOPED_TRACE(c.name);
        // A halted board leaves the Outcome half filled, so the test stops here and skips the
        // remaining cases.
        ASSERT_TRUE(r.ok) << r.console;
        EXPECT_EQ(o.init, c.init);
        if (c.init != MSP_ERROR_NONE) {
            EXPECT_FALSE(o.handle) << "no instance";
        } else {
            EXPECT_EQ(o.open, c.open);
            EXPECT_EQ(o.config, c.config);
            EXPECT_EQ(o.first, 0u);
            // Process returns 0 even when the engine times out or its power was refused; those
            // failures show in the trace and in a count of 0.
            EXPECT_EQ(o.second, 0u);
            EXPECT_EQ(o.eventsAfterFirst, 0u) << "one buffer alone runs nothing";
            EXPECT_EQ(o.values, (std::vector<uintptr_t>{0, 1}));
            EXPECT_EQ(o.res.usCount, c.count);
            const auto& script = c.script;
            // Bounded by both numbers: the 40-face case compares 35 entries, and the timeout and
            // refused-power cases compare none although their script holds three.
            for (size_t i = 0; i < c.faces && i < script.size(); ++i) {
                EXPECT_EQ(o.res.atFaces[i].usCenterX, script[i].centerX) << i;
                EXPECT_EQ(o.res.atFaces[i].usCenterY, script[i].centerY) << i;
                EXPECT_EQ(o.res.atFaces[i].usSize, script[i].size) << i;
                EXPECT_EQ(o.res.atFaces[i].usConfidence, script[i].confidence) << i;
                EXPECT_EQ(o.res.atFaces[i].usAngle, script[i].angle) << i;
            }
        }
        if (c.trace) EXPECT_TRUE(has(r.console, c.trace)) << r.console;
        else EXPECT_FALSE(has(r.console, "Error ::")) << r.console;
        if (c.more) c.more(o);
    }
}

}  // namespace
