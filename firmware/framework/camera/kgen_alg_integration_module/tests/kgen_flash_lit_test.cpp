// The generator nodes of a still capture with flash, in their pipe order
// (preflash, flash, continuous), on frames of the scene: each frame is
// rendered with the sensor request and the flash light that the step
// before it asked for, its AE/AWB statistics are gathered by the ISP
// model's H3A engine and unpacked as the capture node unpacks them, and
// the flash light is the FLD73120 model's, its registers written as the
// flash driver writes them. The sensor interface's black clamp takes the
// sensor's black level off every pixel before the statistics engine sees
// it, as in the camera's capture pipe. The same scene is captured three
// ways: with the flash's light reaching the scene, with the flash's outputs
// off, and with the flash off, where the pipe needs no flash and the flash
// node takes the main capture. The flash capture's exposure falls against
// both by the ratio of the light above black in the measured frames, and
// its flash setting is the one that exposure gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "ae_fw.h"
#include "camera/isp_model.h"
#include "camera/scene.h"
#include "camera_devices.h"
#include "fw3a_ev.h"
#include "hw_access.h"
#include "iss_inc.h"
#include "kgen_rig.h"
#include "msp_node_3A.h"
#include "msp_3A.h"
#include "msp_capture.h"
#include "msp_node_3A_kgen.h"
#include "msp_pipe_mngr.h"
#include "omx_iss_cam_usecase.h"
#include "soc/memory.h"

namespace {

using namespace kgrig;
namespace cam = sim::camera;

constexpr uint32_t kW = 320, kH = 240;
constexpr double kLineUs = 30;  // the render's line time
// The flash timing values the camera gives the capture: the pulse starts
// with the exposure of line 0 (timing A 0) and lasts the exposure and the
// rolling shutter's spread of line starts (timing B).
constexpr uint32_t kTimingA = 0;
constexpr uint32_t kTimingB = uint32_t((kH - 1) * kLineUs);
// The capture's configuration record giving them: no frame rate (A 0), the
// read-out as the sensor timing value, all of it.
void set_flash_timing(OWNER_DATA& od) {
    od.nFrameRate = 0;
    od.nSensorReadout = kTimingB;
    od.nReadoutPercent = 100;
    uint32_t a = 1, b = 0;
    MSP_3A_kgen_FlashTiming(&od, &a, &b);
    EXPECT_EQ(a, kTimingA);
    EXPECT_EQ(b, kTimingB);
}
// The rig's owner data for a capture of the render's frame: the flash
// timing above, a flash of the first kind (the exposure's preflash and
// main-flash steps) in `flashMode`, no anti-flicker as in the preview (the
// scene's light is steady), unit digital and white-balance gains.
void set_capture_owner(Rig& prov, uint8_t flashMode) {
    OWNER_DATA& od = prov.od;
    od.h3AKgen = &prov.h;
    od.nRawWidth = kW;
    od.nRawHeight = kH;
    set_flash_timing(od);
    od.bFlashHardware = 0;
    od.aCam2ASettings[0].general.flash_mode = flashMode;
    od.aCam2ASettings[0].general.flicker_avoidance = 0;
    Cam2AStatus& st = od.aCam2AStatus[0];
    st.ae.digital_gain = 256;
    st.awb.gain_R = st.awb.gain_Gr = st.awb.gain_Gb = st.awb.gain_B = 256;
}
constexpr uint32_t kRaw = sim::kArenaSpare, kAewb = sim::kArenaSpare + 0x40000;
// The sensor interface's black clamp: the 3A framework's default offset of
// -256 in the clamp's 12-bit scale, 64 of the sensor's 10-bit codes, which
// is the scene's black level (the generator's "no black level" is the
// same 256).
constexpr uint32_t kClamp = KGEN_NO_BLACK_LEVEL / 4;
static_assert(kClamp == cam::Scene::kBlack);
inline uint16_t clamped(uint16_t p) { return p > kClamp ? uint16_t(p - kClamp) : 0; }

// ---- the flash ------------------------------------------------------------------------------

// A flash setting fired for a frame: words 0 to 2 as the frame record's
// flash group hands them to the flash driver (intensity in percent, pulse
// length and pulse delay in microseconds); the strobe fires as line 0's
// exposure starts. The chip's registers are written as the FLD73120
// driver's set-up and flash configuration write them (outputs on in
// register 5 bits 0-2, the flash bit and intensity * 32 / 100 in register 1).
struct FlashFired {
    KgenFlashSetting s{};
    bool on = false;
};

void write_reg(sim::Fld73120Model& f, uint8_t reg, uint8_t v) {
    f.start(false);
    f.write_byte(reg);
    f.write_byte(v);
}

// The flash's light over a line's exposure window [t0, t1), sampled every
// 20 us as the receivers' frame generator samples it.
double mean_light(const sim::FlashLight& fl, uint64_t t0, uint64_t t1) {
    if (t1 <= t0) return 0;
    double sum = 0;
    uint64_t n = 0;
    for (uint64_t t = t0 + 10000; t < t1; t += 20000, ++n) sum += fl.light_at(t);
    return n ? sum / double(n) : fl.light_at(t0);
}

struct Flash {
    sim::Fld73120Model chip;
    Flash(const KgenFlashSetting& s, bool outputs) {
        write_reg(chip, 5, outputs ? 0x07 : 0x00);
        write_reg(chip, 1, uint8_t(0x80 | ((s.words[0] * 32 / 100) & 0x7F)));
        sim::StrobePulse p;
        p.start_ns = uint64_t(s.words[2]) * 1000;
        p.width_ns = uint64_t(s.words[1]) * 1000;
        p.bit = 22;
        chip.strobe(p);
    }
};

// ---- a frame ----------------------------------------------------------------------------------

struct Exposed {
    uint32_t exposure = 0;  // us
    uint16_t gain = 0;      // tenths of EV
};

sim::isp::RawFrame render(const cam::Scene& scene, const Exposed& e, const FlashFired* flash) {
    cam::SensorGeometry g;
    g.array_width = g.width = kW;
    g.array_height = g.height = kH;
    cam::Exposure x;
    x.exposure_us = e.exposure;
    x.analog_gain = fw3a_ev_x10_to_linear_q8(e.gain) / 256.0;
    x.line_time_us = kLineUs;
    x.frame_start_ns = 0;
    std::shared_ptr<Flash> f;
    if (flash) {
        f = std::make_shared<Flash>(flash->s, flash->on);
        x.flash_window = [f](uint64_t t0, uint64_t t1) { return mean_light(f->chip, t0, t1); };
    }
    return scene.render(g, x);
}

// The frame's mean level above black: the light it took in.
double mean_level(const sim::isp::RawFrame& f) {
    double s = 0;
    for (uint16_t v : f.pixels) s += clamped(v);
    return s / double(f.pixels.size());
}

// The frame's AE/AWB statistics: the raw frame, clamped as the sensor
// interface clamps it, goes through the IPIPE interface from memory into
// the H3A engine of the board's ISP model (the IPIPE itself left off),
// programmed with the window from the register descriptions; the packed
// buffer is unpacked into the 20-byte records the exposure and
// white-balance plug-ins read.
std::vector<uint32_t> aewb(const sim::isp::RawFrame& f, const H3aAewbWindowConfig& w) {
    using namespace sim::isp;
    uint16_t* raw = reinterpret_cast<uint16_t*>(uintptr_t(kRaw));
    for (size_t i = 0; i < f.pixels.size(); ++i) raw[i] = clamped(f.pixels[i]);
    const uint32_t ww = w.paxelWidth, wh = w.paxelHeight, hz = w.hCount, vt = w.vCount;
    hw_write32(kH3aBase + 0x4C, ((wh / 2 - 1) << 24) | ((ww / 2 - 1) << 13) | ((hz - 1) << 7) | (vt - 1));
    hw_write32(kH3aBase + 0x50, (uint32_t(w.vStart) << 16) | w.hStart);
    hw_write32(kH3aBase + 0x54, (uint32_t(w.blackLineStart) << 16) | w.blackWindowHeight);
    hw_write32(kH3aBase + 0x58, ((w.vIncrement / 2u - 1) << 8) | (w.hIncrement / 2u - 1));
    hw_write32(kH3aBase + 0x5C, kAewb);
    const uint32_t limit = w.saturation > 1023 ? 1023 : w.saturation;
    hw_write32(kH3aBase + 0x04, (limit << 22) | (1u << 16));
    // Memory input (selector 3), 16-bit samples, the enable cleared at the
    // frame's end.
    hw_write32(kIpipeifBase + 0x04, (3u << 2) | 1u);
    hw_write32(kIpipeifBase + 0x10, kW);
    hw_write32(kIpipeifBase + 0x14, kH);
    hw_write32(kIpipeifBase + 0x18, kRaw >> 21);
    hw_write32(kIpipeifBase + 0x1C, (kRaw >> 5) & 0xFFFF);
    hw_write32(kIpipeifBase + 0x20, kW * 2 / 32);
    const uint32_t status = kIspBase + IspTopModel::status_of(0);
    hw_write32(status, 1u << kEvH3aDone);
    hw_write32(kIpipeifBase + 0x00, 1);
    bool done = false;
    for (int k = 0; k < 100 && !done; ++k) {
        VKMM_OSAL_SleepTask(1);
        done = ((hw_read32(status) >> kEvH3aDone) & 1u) && !(hw_read32(kIpipeifBase + 0x00) & 1u);
    }
    EXPECT_TRUE(done) << "the H3A pass";
    std::vector<uint32_t> records(5 * (size_t(hz) * (vt + 1) + 8), 0);
    iss_inc_unpack_h3a_aewb(records.data(), reinterpret_cast<const uint32_t*>(uintptr_t(kAewb)), hz, vt);
    return records;
}

// ---- the capture ------------------------------------------------------------------------------

// What the camera does with the generator's output: a sensor request and a
// window are in force from the next frame on; a flash setting with a pulse
// fires for the next frame (flash B) or for the step's frame count (flash A).
struct Camera {
    Exposed exposure;
    H3aAewbWindowConfig window{};
    FlashFired a, b;
    uint32_t aFrames = 0, bFrames = 0;
    bool outputs = true;  // the flash chip's outputs

    const FlashFired* flash() const {
        if (bFrames) return &b;
        if (aFrames) return &a;
        return nullptr;
    }
    void take(const KgenOutput& o) {
        if (aFrames) --aFrames;
        if (bFrames) --bFrames;
        const uint32_t m = o.state.updateMask;
        if (o.sensor.valid) exposure = {o.sensor.exposure, o.sensor.gain};
        if (o.h3a.aewb.enable) window = o.h3a.aewb;
        if ((m & 0x1u) && o.flashA.words[1]) a = {o.flashA, outputs}, aFrames = o.state.frames ? o.state.frames : 1;
        if ((m & 0x2u) && o.flashB.words[1]) b = {o.flashB, outputs}, bFrames = 1;
    }
};

struct Node {
    MSP_COMPONENT_TYPE h{};
    uint32_t offsets[MSP_NODE_3A_KGEN_SLOTS] = {0, 8, 16, MSP_NODE_3A_NO_SLOT, MSP_NODE_3A_NO_SLOT};
    MSP_NODE_CONTEXT ctx{};
    uint32_t events = 0;
    static MSP_ERROR_TYPE count(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void*, void*) {
        if (ev == MSP_DATA_EVENT) ++static_cast<Node*>(app)->events;
        return MSP_ERROR_NONE;
    }
    bool make(MSP_ERROR_TYPE (*init)(MSP_COMPONENT_TYPE*, MSP_PROFILE_TYPE), MSP_NODE_3A_KGEN_START* start) {
        h.pAppData = this;
        h.MSP_callback = count;
        ctx.pNodeParam = offsets;
        if (init(&h, MSP_PROFILE_DEFAULT) != MSP_ERROR_NONE || h.open(&h, &ctx) != MSP_ERROR_NONE) return false;
        ctx.pArg = start;
        return h.control(&h, MSP_INC_CMD_START, &ctx) == MSP_ERROR_NONE;
    }
    void end() {
        h.control(&h, MSP_INC_CMD_STOP, &ctx);
        h.close(&h);
        h.deInit(&h);
    }
};

// The preview's exposure as the 3A node leaves it: the exposure plug-in
// run on the preview's frames (no flash), its context stored.
struct Preview {
    Exposed exposure{10000, 0};
    std::vector<uint8_t> context = std::vector<uint8_t>(sizeof(AeStoreRecord), 0);
};

Preview preview(const cam::Scene& scene, const H3aAewbWindowConfig& w) {
    Preview p;
    Cam3ASysServers none{};
    strcpy(none.cameraName, "preview");
    void* ae = nullptr;
    EXPECT_EQ(auto_exposure_create(&ae, &none), 0);
    Cam3AExposureConfig c;
    memset(&c, 0, sizeof c);
    c.mainsFrequency = 2;
    c.manualAnalogGain = 0xFFFFFFFFu;
    c.sensorModeSensitivity = 256;
    auto_exposure_control(ae, &c);
    for (int k = 0; k < 8; ++k) {
        std::vector<uint32_t> stats = aewb(render(scene, p.exposure, nullptr), w);
        AeInput in;
        memset(&in, 0, sizeof in);
        in.statistics = uint32_t(uintptr_t(stats.data()));
        in.hCount = w.hCount;
        in.vCount = w.vCount;
        in.pixelsPerPaxel = uint32_t(w.paxelWidth) * w.paxelHeight / (uint32_t(w.hIncrement) * w.vIncrement);
        in.exposureTime = p.exposure.exposure;
        in.analogGain = p.exposure.gain;
        for (uint32_t& g : in.wbGains) g = 256;
        in.sensorModeSensitivity = 256;
        AeOutput o;
        memset(&o, 0, sizeof o);
        EXPECT_EQ(auto_exposure_process(ae, &in, &o), 0);
        p.exposure = {o.exposureTime, uint16_t(o.analogGain)};
    }
    EXPECT_EQ(auto_exposure_store(ae, p.context.data()), 0);
    auto_exposure_delete(ae);
    return p;
}

// How the scene is captured: with the flash (general flash mode 4) and
// its light, with the flash but its outputs off, or with the flash off
// (mode 0: no preflash, and the flash node takes the main capture).
enum class Shot { Lit, OutputsOff, NoFlash };

// What one capture gave.
struct Capture {
    Exposed previewExposure, preflash, flash;  // flash: the flash node's sensor request
    KgenFlashSetting flashB{};
    bool flashBSeen = false;
    uint32_t flashFrames = 0;
    std::vector<uint32_t> flashSteps, flashModes;
    bool continuousOk = false;
    std::vector<uint32_t> events;
    double meteredLevel = 0;  // the mean level above black of the frame the flash capture measured
    double meteredLight = 0;  // the flash's light over that frame's line exposures, through the chip
};

Capture capture(const cam::Scene& scene, Shot shot) {
    const bool outputs = shot == Shot::Lit;
    Capture c;
    Rig prov;
    EXPECT_EQ(prov.init(), MSP_ERROR_NONE);
    OWNER_DATA& od = prov.od;
    set_capture_owner(prov, shot == Shot::NoFlash ? 0 : 4);
    OWNER_DATA prev{};
    prev.pSysConfig = prov.sys.data();

    Camera camera;
    camera.outputs = outputs;
    KgenRect rect{0, 0, kW, kH};
    kg_h3a_scm_compute(&rect, KGEN_DEFAULT_H_WINDOWS, KGEN_DEFAULT_V_WINDOWS, KGEN_NO_BLACK_LEVEL, &camera.window);
    const Preview pv = preview(scene, camera.window);
    c.previewExposure = camera.exposure = pv.exposure;
    od.tStored3AContext = {const_cast<uint8_t*>(pv.context.data()), uint32_t(pv.context.size()), 0};

    Stats stats;
    UCWP_BUFFER_SET set{};
    set.aEntries[0] = {UCWP_ENTRY_OWNER, &prev};
    set.aEntries[1] = {UCWP_ENTRY_OWNER, &od};
    set.aEntries[2] = {UCWP_ENTRY_BLOCK, &stats.rec};
    std::vector<uint32_t> records;
    double level = 0, light = 0;
    // The next frame as the camera takes it, into the statistics record.
    auto take_frame = [&](int32_t flashStep) {
        const FlashFired* fired = camera.flash();
        const sim::isp::RawFrame f = render(scene, camera.exposure, fired);
        level = mean_level(f);
        light = 0;
        if (fired) {
            // The flash's light over every line's exposure window, averaged.
            Flash chip(fired->s, fired->on);
            for (uint32_t y = 0; y < kH; ++y) {
                const uint64_t t0 = uint64_t(y * kLineUs * 1000);
                light += mean_light(chip.chip, t0, t0 + uint64_t(camera.exposure.exposure) * 1000) / kH;
            }
        }
        records = aewb(f, camera.window);
        MSP_3A_KGEN_AEWB_RECORD& t = stats.rec;
        t.nFrameWidth = kW;
        t.nFrameHeight = kH;
        t.tRect = {0, 0, int32_t(kW), int32_t(kH)};
        t.tWindow = camera.window;
        t.pStatistics = records.data();
        t.bPresent = 1;
        t.nFlashStep = flashStep;
        t.nStageRequest = flashStep >= 0 ? 0xCu : 0u;
        t.nExposure = camera.exposure.exposure;
        t.nGain = camera.exposure.gain;
        t.nSensitivity = 256;
    };

    MSP_NODE_3A_KGEN_START start{&od, 0, 0};
    Node pre, flash, cont;
    EXPECT_TRUE(pre.make(MSP_NODE_3A_KGEN_PREFLASH_init, &start));
    EXPECT_TRUE(flash.make(MSP_NODE_3A_KGEN_FLASH_init, &start));
    EXPECT_TRUE(cont.make(MSP_NODE_3A_KGEN_init, &start));
    const KgenOutput& out = prov.p()->tOutput;

    // The preflash sequence: five frames (with the flash off, the node's
    // one frame, its set-up refused).
    for (int k = 0; k < (shot == Shot::NoFlash ? 1 : 5); ++k) {
        take_frame(-1);
        EXPECT_EQ(pre.h.process(&pre.h, &set, 0), MSP_ERROR_NONE);
        if (out.sensor.valid) c.preflash = {out.sensor.exposure, out.sensor.gain};
        camera.take(out);
    }
    // The flash capture, each frame its step, until its sequence is done.
    for (uint32_t k = 0; k < 10; ++k) {
        take_frame(shot == Shot::NoFlash ? -1 : int32_t(k));
        const bool measures = prov.p()->hGenerator->processCount == 2;
        EXPECT_EQ(flash.h.process(&flash.h, &set, 0), MSP_ERROR_NONE);
        ++c.flashFrames;
        c.flashSteps.push_back(od.nGenStep);
        c.flashModes.push_back(od.nGenMode);
        if (measures) c.meteredLevel = level, c.meteredLight = light;
        if ((out.state.updateMask & 0x2u) && out.flashB.words[1]) c.flashB = out.flashB, c.flashBSeen = true;
        if (out.sensor.valid) c.flash = {out.sensor.exposure, out.sensor.gain};
        camera.take(out);
        if (out.sequenceDone) break;
    }
    // A continuous frame after it: ISP blocks and white balance, no request.
    take_frame(-1);
    EXPECT_EQ(cont.h.process(&cont.h, &set, 0), MSP_ERROR_NONE);
    c.continuousOk = out.isp.wb.valid && !out.sensor.valid && out.h3a.aewb.enable && od.nGenMode == 0;
    c.events = {pre.events, flash.events, cont.events};
    cont.end();
    flash.end();
    pre.end();
    prov.h.deInit(&prov.h);
    return c;
}

// The capture pipe's way: each node takes one frame a capture. The
// preflash node's frame carries no statistics (nothing is measured before
// the pipe), so it runs the sequence to its end and leaves the pre-flash
// capture node its plan; that node takes the planned frames (here: each
// rendered with the sequence's sensor request and the flash the row before
// fired, the frames that want statistics gathered by the H3A engine with
// the row's window and unpacked into the row's buffer, every frame's
// exposure and gain in its results row); then the flash node ends the
// flash capture in its one frame.
struct PipeCapture {
    Exposed preflash, flash;      // the plan's sensor request; the capture frame's
    uint32_t rows = 0, measuredRows = 0;
    double meteredLevel = 0;      // the mean level above black of the frame with statistics
    uint32_t flashFlags = 0;      // the capture frame's flash groups
};

PipeCapture pipe_capture(const cam::Scene& scene, Shot shot) {
    PipeCapture c;
    Rig prov;
    EXPECT_EQ(prov.init(), MSP_ERROR_NONE);
    OWNER_DATA& od = prov.od;
    set_capture_owner(prov, 4);
    OWNER_DATA prev{};
    prev.pSysConfig = prov.sys.data();
    H3aAewbWindowConfig window{};
    KgenRect rect{0, 0, kW, kH};
    kg_h3a_scm_compute(&rect, KGEN_DEFAULT_H_WINDOWS, KGEN_DEFAULT_V_WINDOWS, KGEN_NO_BLACK_LEVEL, &window);
    const Preview pv = preview(scene, window);
    od.tStored3AContext = {const_cast<uint8_t*>(pv.context.data()), uint32_t(pv.context.size()), 0};
    od.nExposureWord = pv.exposure.exposure;
    od.nGainWord = pv.exposure.gain;

    // The pipe's frame: no statistics.
    Stats stats;
    MSP_3A_KGEN_AEWB_RECORD& t = stats.rec;
    t.nFrameWidth = kW;
    t.nFrameHeight = kH;
    t.tRect = {0, 0, int32_t(kW), int32_t(kH)};
    t.pStatistics = nullptr;
    t.bPresent = 0;
    t.nFlashStep = -1;
    t.nExposure = pv.exposure.exposure;
    t.nGain = pv.exposure.gain;
    t.nSensitivity = 256;
    UCWP_BUFFER_SET set{};
    set.aEntries[0] = {UCWP_ENTRY_OWNER, &prev};
    set.aEntries[1] = {UCWP_ENTRY_OWNER, &od};
    set.aEntries[2] = {UCWP_ENTRY_BLOCK, &t};

    MSP_NODE_3A_KGEN_START start{&od, 0, 0};
    Node pre, flash;
    EXPECT_TRUE(pre.make(MSP_NODE_3A_KGEN_PREFLASH_init, &start));
    EXPECT_TRUE(flash.make(MSP_NODE_3A_KGEN_FLASH_init, &start));
    EXPECT_EQ(pre.h.process(&pre.h, &set, 0), MSP_ERROR_NONE);

    // The pre-flash capture.
    const OWNER_CAPTURE_PLAN plan = od.tCapturePlan;
    c.rows = plan.nFrames;
    EXPECT_EQ(plan.bPreflash, 1);
    if (!plan.pSettings || !plan.pResults || !plan.nFrames) return c;
    MSP_3A_GAIN_TABLE gains;
    MSP_3A_LoadGainTable(&od, &gains);
    Exposed exposure = pv.exposure;
    for (uint32_t k = 0; k < plan.nFrames; ++k)
        if (plan.pSettings[k].flags & CAMERA_FRAME_EXPOSURE) {
            exposure = {plan.pSettings[k].exposure,
                        uint16_t(MSP_3A_GainStepToTenths(&gains, plan.pSettings[k].gain))};
            break;
        }
    c.preflash = exposure;
    const auto* priv = static_cast<const MSP_NODE_3A_KGEN_PRIVATE*>(pre.h.pCompPrivate);
    FlashFired fired;
    bool lit = false;
    for (uint32_t k = 0; k < plan.nFrames; ++k) {
        const CAMERA_FRAME_RECORD& row = plan.pSettings[k];
        MSP_NODE_CAPTURE_RESULT& res = plan.pResults[k];
        if (row.flags & MSP_NODE_CAPTURE_ROW_AEWB) {
            ++c.measuredRows;
            const sim::isp::RawFrame f = render(scene, exposure, lit ? &fired : nullptr);
            c.meteredLevel = mean_level(f);
            const std::vector<uint32_t> records = aewb(f, priv->aPreflashWindow[k]);
            const auto* words = reinterpret_cast<const uint32_t*>(&row);
            auto* out = reinterpret_cast<uint32_t*>(uintptr_t(words[MSP_NODE_CAPTURE_ROW_STATS]));
            const H3aAewbWindowConfig& w = priv->aPreflashWindow[k];
            EXPECT_TRUE(out) << "row " << k << ": a buffer for its statistics";
            if (out) memcpy(out, records.data(), std::min(records.size() * 4, size_t(20u * w.hCount * (w.vCount + 1u))));
            res.nDelivered |= MSP_NODE_CAPTURE_RESULT_GRAB;
        }
        res.nDelivered |= MSP_NODE_CAPTURE_RESULT_METADATA;
        res.nMetaState = 3;
        res.aWords[0] = MSP_3A_TenthsToGainStep(&gains, exposure.gain);
        res.aWords[5] = exposure.exposure;
        // A row's flash lights the frame after it.
        lit = false;
        if (row.flags & CAMERA_FRAME_FLASH_B) {
            fired = {KgenFlashSetting{{row.b[0], row.b[1], row.b[2], row.b[3], row.b[4], 1}}, shot == Shot::Lit};
            lit = true;
        }
    }
    // The flash capture in the flash node's one frame.
    EXPECT_EQ(flash.h.process(&flash.h, &set, 0), MSP_ERROR_NONE);
    const OWNER_CAPTURE_PLAN& cap = od.tCapturePlan;
    if (cap.nFrames == 1 && cap.pSettings) {
        c.flash = {cap.pSettings[0].exposure, uint16_t(cap.pSettings[0].gain)};
        c.flashFlags = cap.pSettings[0].flags & (CAMERA_FRAME_FLASH_A | CAMERA_FRAME_FLASH_B);
    }
    flash.end();
    pre.end();
    prov.h.deInit(&prov.h);
    return c;
}

double total(const Exposed& e) { return double(e.exposure) * fw3a_ev_x10_to_linear_q8(e.gain) / 256.0; }

TEST(KgenFlashLit, TheFlashCaptureLowersItsExposureByTheMeasuredLight) {
    Capture lit, dark, plain;
    std::vector<std::string> faults;
    double litLight[2] = {0, 0};
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        cam::SceneConfig sc;
        sc.light_level = 0.25;
        const cam::Scene scene(sc);
        lit = capture(scene, Shot::Lit);
        dark = capture(scene, Shot::OutputsOff);
        plain = capture(scene, Shot::NoFlash);
        // The capture's own flash, through the chip: the light over line 0's
        // and the last line's exposure windows.
        Flash f(lit.flashB, true);
        for (int k = 0; k < 2; ++k) {
            const uint64_t t0 = uint64_t(k * (kH - 1) * kLineUs * 1000);
            litLight[k] = mean_light(f.chip, t0, t0 + uint64_t(lit.flash.exposure) * 1000);
        }
    }));
    faults = b.board().isp().faults();
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);

    // The ratio of the light the measured frames took in, with the flash's
    // light against without it (levels above black).
    const double ratio = lit.meteredLevel / dark.meteredLevel;
    const double fall = total(dark.flash) / total(lit.flash);
    const double fallMain = total(plain.flash) / total(lit.flash);
    printf("preview %u us gain %u (total %.0f); preflash %u us gain %u; flash capture %u us gain %u, with the "
           "outputs off %u us gain %u, main capture without flash %u us gain %u; measured level above black %.2f "
           "against %.2f: ratio %.4f (the chip's light %.4f); exposure falls %.4f against the outputs off, %.4f "
           "against the main capture\n",
           lit.previewExposure.exposure, lit.previewExposure.gain, total(lit.previewExposure), lit.preflash.exposure,
           lit.preflash.gain, lit.flash.exposure, lit.flash.gain, dark.flash.exposure, dark.flash.gain,
           plain.flash.exposure, plain.flash.gain, lit.meteredLevel, dark.meteredLevel, ratio, lit.meteredLight,
           fall, fallMain);

    for (const Capture* c : {&lit, &dark}) {
        // The flash capture runs its six steps through the node, set up once.
        EXPECT_EQ(c->flashSteps, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(c->flashModes, (std::vector<uint32_t>(6, KGEN_MODE_FLASH_CAPTURE)));
        EXPECT_EQ(c->events, (std::vector<uint32_t>{5, 6, 1}));
        EXPECT_TRUE(c->continuousOk);
        EXPECT_GT(c->preflash.exposure, 0u);
        EXPECT_GT(c->flash.exposure, 0u);
    }
    EXPECT_EQ(lit.preflash.exposure, dark.preflash.exposure);
    // With the flash off no preflash runs, and the flash node takes the main
    // capture in one frame, its sensor request and no flash setting.
    EXPECT_EQ(plain.flashModes, (std::vector<uint32_t>{KGEN_MODE_MAIN_CAPTURE}));
    EXPECT_EQ(plain.events, (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_TRUE(plain.continuousOk);
    EXPECT_FALSE(plain.flashBSeen);
    EXPECT_EQ(plain.preflash.exposure, 0u);
    EXPECT_GT(plain.flash.exposure, 0u);

    // The measured frame's light: the rendered levels agree with the light
    // the flash chip gave over its lines (the scene's own light is 1).
    EXPECT_GT(ratio, 1.05) << "the flash lit the measured frame";
    EXPECT_NEAR(ratio, 1 + lit.meteredLight, 0.01 * ratio);
    EXPECT_NEAR(dark.meteredLight, 0.0, 1e-9);
    // A flash capture whose flash adds no light lands on the main capture
    // without flash.
    EXPECT_NEAR(total(dark.flash) / total(plain.flash), 1.0, 0.1);
    // Against the main capture without flash, and against the flash capture
    // with the outputs off, the exposure falls by the ratio of the light
    // the flash added, within 10 %.
    EXPECT_NEAR(fallMain / ratio, 1.0, 0.1);
    EXPECT_NEAR(fall / ratio, 1.0, 0.1);
    // The light the flash added, and no other change, lowered the exposure:
    // the fall's excess over 1 is the ratio's within 10 % (an exposure that
    // missed the flash's light would fall by nothing).
    EXPECT_NEAR((fall - 1) / (ratio - 1), 1.0, 0.1);
    EXPECT_NEAR((fallMain - 1) / (ratio - 1), 1.0, 0.1);
    // The flash setting is the one the measured exposure gives: full power,
    // the pulse over the exposure and the spread of line starts, from the
    // exposure's start; through the chip it lights both lines' exposures.
    ASSERT_TRUE(lit.flashBSeen);
    // (The pulse comes from the capture exposure the plug-in hands the flash
    // step, which its rounding may put 1 us off the sensor request.)
    const uint32_t want[6] = {100, lit.flash.exposure + kTimingB, 0, 1, 1, 1};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(double(lit.flashB.words[k]), double(want[k]), k == 1 ? 1.0 : 0.0) << "word " << k;
    EXPECT_NEAR(litLight[0], 1.0, 1e-9);
    EXPECT_NEAR(litLight[1], 1.0, 1e-9);
}

// The same capture through the capture pipe, one frame a node: the frame
// the pre-flash capture took with statistics is what the flash capture
// meters, so its exposure falls by the light the flash added to that frame
// against the same capture with the flash's outputs off.
TEST(KgenFlashLit, InThePipeTheFlashCaptureMetersThePreflashFramesStatistics) {
    PipeCapture lit, dark;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        cam::SceneConfig sc;
        sc.light_level = 0.25;
        const cam::Scene scene(sc);
        lit = pipe_capture(scene, Shot::Lit);
        dark = pipe_capture(scene, Shot::OutputsOff);
    }));
    EXPECT_TRUE(b.board().isp().faults().empty());
    const double ratio = dark.meteredLevel > 0 ? lit.meteredLevel / dark.meteredLevel : 0;
    const double fall = total(lit.flash) > 0 ? total(dark.flash) / total(lit.flash) : 0;
    printf("pipe: %u rows, %u with statistics; preflash %u us gain %u; flash capture %u us gain %u, with the "
           "outputs off %u us gain %u; measured level %.2f against %.2f: ratio %.4f, exposure falls %.4f\n",
           lit.rows, lit.measuredRows, lit.preflash.exposure, lit.preflash.gain, lit.flash.exposure, lit.flash.gain,
           dark.flash.exposure, dark.flash.gain, lit.meteredLevel, dark.meteredLevel, ratio, fall);
    for (const PipeCapture* c : {&lit, &dark}) {
        EXPECT_EQ(c->rows, 5u) << "the five-step sequence";
        EXPECT_EQ(c->measuredRows, 1u) << "one step measures the scene";
        EXPECT_GT(c->preflash.exposure, 0u) << "the plan's sensor request";
        EXPECT_GT(c->flash.exposure, 0u);
        EXPECT_EQ(c->flashFlags, uint32_t(CAMERA_FRAME_FLASH_B)) << "the capture frame fires the flash";
    }
    EXPECT_EQ(lit.preflash.exposure, dark.preflash.exposure);
    EXPECT_GT(ratio, 1.05) << "the flash lit the measured frame";
    EXPECT_NEAR(fall / ratio, 1.0, 0.1) << "the capture's exposure against the measured light";
}

}  // namespace
