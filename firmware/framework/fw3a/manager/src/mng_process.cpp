// The manager's per-frame statistics processing (white balance, exposure,
// the viewfinder generator, the compensation gains, the effects, the
// privacy light; focus with its quick exposure convergence and the
// focus-assist light) and the configuration operations around it (focus
// configuration and suspension, flash, the initial hardware parameters).
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/manager/src/mng_process"
#include <string.h>

#include "cam3a_manager.h"
#include "cam3a_manager_trace.h"
#include "iss_profile.h"

extern "C" {

// ---- conversions ----------------------------------------------------------------------------

uint16_t mng_q8_to_isp_wb_gain(uint32_t g) {
    // The field holds 8 bits: a gain beyond it is held at the largest value
    // rather than wrapped to a small one.
    uint32_t v = (g + 4) >> 3;
    // One field step is 8 in Q8, so a gain of 1.0 (256) becomes (256 + 4) >> 3 = 32. Inputs from
    // 2036 up reach 255, and that is where they stay.
    return uint16_t(v > 0xFF ? 0xFF : v);
}

// Inverse of mng_q8_to_isp_wb_gain up to its rounding: 259 goes out as 32 and comes back as 256.
// Only the low 8 bits of the register value count.
uint16_t mng_isp_wb_gain_to_q8(uint16_t v) { return uint16_t((v & 0xFFu) * 8u); }

// Any bit above the low ten selects the maximum, so 0x400 gives 0x3FF and does not wrap to 0.
uint16_t mng_q8_to_isp_dgain(uint32_t g) { return uint16_t((g & ~0x3FFu) ? 0x3FFu : g); }

uint16_t mng_compensation_gain(int16_t offset, uint32_t digitalGain) {
    // o + 4095 stays positive: no division by zero, no wrap to a zero gain.
    int32_t o = offset < -4094 ? -4094 : offset;
    // 2096640 is 4095 * 512, so offset 0 gives exactly 512 and a negative offset gives more: -64
    // gives 2096640 / 4031 = 520.
    uint32_t g = 2096640u / uint32_t(o + 4095);
    // The digital gain is Q8: 256 leaves g unchanged after the shift. The product is formed in 64
    // bits because g alone can reach 2096640 at the lowest offset, and the result is then held at
    // 4095.
    uint64_t v = (uint64_t(digitalGain) * g) >> 8;
    return uint16_t(v >= 4096 ? 4095 : v);
}

namespace {

// The AE/AWB window in 1/255 of the camera output frame.
struct AewbReference {
    // The origin is signed because face coordinates are subtracted from it and may lie to the left
    // of or above the window. The sizes are divisors for the caller.
    int32_t x0, y0;
    uint32_t w0, h0;
};

// Scales the configured paxel grid to the output size. With an output width of 640, hStart 64
// gives x0 = 25, and 16 paxels of 32 pixels give w0 = 512 * 255 / 640 = 204. Without an output
// size all fields stay 0, which the caller must test before dividing.
AewbReference proc_aewb_reference(const Cam3AManagerContext* m) {
    const H3aAewbWindowConfig& b = m->isp.b1;
    uint32_t W = uint32_t(m->hw.output.width), H = uint32_t(m->hw.output.height);
    AewbReference r{0, 0, 0, 0};
    if (!W || !H) return r;
    r.x0 = int32_t(uint32_t(b.hStart) * 255u / W);
    r.y0 = int32_t(uint32_t(b.vStart) * 255u / H);
    r.w0 = uint32_t(b.hCount) * b.paxelWidth * 255u / W;
    r.h0 = uint32_t(b.vCount) * b.paxelHeight * 255u / H;
    return r;
}

}  // namespace

// Re-expresses a face, given relative to the camera frame, relative to the AE/AWB window. Both the
// face and the window are taken in 1/255 of the frame, so the result is in 1/255 of the window.
// Nothing is clipped: a face may start before the window or reach past it.
void mng_face_to_aewb_window(const Cam3AManagerContext* m, const AffwRect* face, Cam3ARect32* out) {
    if (!m || !face || !out) return;
    AffwRect f{};
    mng_hal2fw_win_rect(face, &f);
    AewbReference r = proc_aewb_reference(m);
    if (!r.w0 || !r.h0) {
        *out = {0, 0, 0, 0};
        // Without a usable window there is no scale, so the face becomes an empty rectangle and
        // the divisions below are not reached.
        return;
    }
    // The divisor is cast to int32_t so that a negative distance stays negative through the
    // division. With x0 = 25 and w0 = 204, a face at 76 gives 51 * 255 / 204 = 63 and one at 5
    // gives -25, which is stored in its unsigned form.
    out->left = uint32_t((f.left - r.x0) * 255 / int32_t(r.w0));
    out->top = uint32_t((f.top - r.y0) * 255 / int32_t(r.h0));
    out->width = uint32_t(f.width) * 255u / r.w0;
    out->height = uint32_t(f.height) * 255u / r.h0;
}

void mng_af_statistics_compact(void* buffer, uint32_t n, uint32_t v) {
    // A row takes n * 48 bytes. With an odd n that is 16 bytes short of a multiple of 32, and
    // those 16 bytes follow each row as padding. With an even n the rows are already contiguous
    // and nothing has to move.
    if (!buffer || !(n & 1u)) return;
    uint8_t* b = static_cast<uint8_t*>(buffer);
    const size_t row = size_t(n) * 48;
    // Row 0 is in place already. For n = 9 a row has 432 bytes at a pitch of 448, so row 2 moves
    // from 896 to 864. Source and target overlap, hence memmove, and rows go in ascending order so
    // that none is overwritten before it has moved. The buffer is changed in place, so this may
    // run only once per set of statistics.
    for (uint32_t r = 1; r < v; ++r) memmove(b + r * row, b + r * (row + 16), row);
}

// ---- white balance, exposure, effects --------------------------------------------------------

namespace {

// The face count of the block, at most the ten rectangles it holds.
uint32_t proc_faces_held(const Cam3AFaceBlock& f) { return f.count > CAM3A_REGION_RECTS ? CAM3A_REGION_RECTS : f.count; }

}  // namespace

// Exposure and gain come from hw, while statistics, faces and the digital gain come from m. The
// pair's white balance uses this to combine one camera's statistics with the other camera's
// exposure; the one-camera path passes its own state.
void mng_balance_process_statistic_channel_input(Cam3AManagerContext* m, const Cam3AHwState* hw, AwbInput* input) {
    AwbInput& in = *input;
    in.statistics = m->aewbStats.buffer;
    in.exposureLevel = int32_t(hw->exposure);
    in.exposureOffset = int32_t(int16_t(hw->gain));
    in.word11 = m->hw.wb[0];  // the ISP digital gain in effect
    in.word4 = m->aewbStats.frame;
    // The effects step hands on only blocks whose changed field is nonzero, and it leaves that
    // field at 1 with the altered matrix stored. Clearing both here keeps last frame's result from
    // being sent through the effects again unless something marks it anew.
    m->isp.b26.changed = 0;
    m->isp.b28.changed = 0;

    uint8_t flag = m->general.generic.general[CAM3A_GENERAL_AWB_FACES];
    in.facesPresent = 0;
    in.faceCount = 0;
    in.facePriority = flag;
    // Both the valid flag and the general setting are needed. Otherwise the count stays 0 and the
    // rectangles left over in the persistent input are not announced.
    if (m->faces.valid && flag) {
        in.faceCount = proc_faces_held(m->faces);
        for (uint32_t k = 0; k < in.faceCount; ++k) mng_face_to_aewb_window(m, &m->faces.rects[k], &in.faces[k]);
        in.facesPresent = 1;
    }
}

void mng_balance_process_statistic_channel_output(Cam3AManagerContext* m, const AwbOutput* output) {
    const AwbOutput& out = *output;
    Cam3AIspWhiteBalance& wb = m->isp.b24;
    wb.gains[0] = mng_q8_to_isp_wb_gain(out.gainR);
    wb.gains[1] = mng_q8_to_isp_wb_gain(out.gainGr);
    wb.gains[2] = mng_q8_to_isp_wb_gain(out.gainGb);
    wb.gains[3] = mng_q8_to_isp_wb_gain(out.gainB);
    // This replaces the digital gain in the settings. In the one-camera frame the exposure step
    // follows and multiplies its own gain onto it; in the pair's frame white balance runs second,
    // so this value stands after both steps.
    wb.digitalGain = mng_q8_to_isp_dgain(out.overallGain);
    memset(wb.offsets, 0, sizeof wb.offsets);
    ++wb.changed;
    m->isp.algo.value = out.temperature;
    ++m->isp.algo.flag;
}

void mng_exposure_process_statistic_channel_input(Cam3AManagerContext* m, AeInput* input) {
    AeInput& in = *input;
    in.statistics = m->aewbStats.buffer;
    in.exposureTime = m->hw.exposure;
    in.analogGain = int16_t(m->hw.gain);
    in.word11 = m->isp.b24.digitalGain;  // as this frame's white balance left it
    // The ISP fields are converted back so that exposure works with the gains as rounded and
    // limited for the hardware, not with the finer values white balance computed.
    for (int k = 0; k < 4; ++k) in.wbGains[k] = mng_isp_wb_gain_to_q8(m->isp.b24.gains[k]);
    in.sensorModeSensitivity = uint16_t(m->hw.modeTiming);

    uint8_t flag = m->general.generic.general[CAM3A_GENERAL_AE_FACES];
    in.faceDataFlag = 0;
    in.faceCount = 0;
    in.facePriority = flag;
    if (m->faces.valid && flag) {
        in.faceCount = proc_faces_held(m->faces);
        in.faceExtra = uint32_t(m->faces.angle);
        for (uint32_t k = 0; k < in.faceCount; ++k) mng_face_to_aewb_window(m, &m->faces.rects[k], &in.faces[k]);
        in.faceDataFlag = 1;
    }
}

// Needs the same input that went into the plug-in, because word11 holds the digital gain that
// white balance set before exposure ran.
void mng_exposure_process_statistic_channel_output(Cam3AManagerContext* m, const AeInput* input,
                                                   const AeOutput* output) {
    const AeOutput& out = *output;
    m->isp.sensor.gain = uint16_t(out.analogGain);
    m->isp.sensor.exposure = out.exposureTime;
    ++m->isp.sensor.changed;
    // Two Q8 gains are multiplied and shifted back to Q8: 300 with a digital gain of 512 (2.0)
    // gives 600. The result is then limited to the ten-bit field.
    uint16_t scaled = uint16_t((uint32_t(input->word11) * out.digitalGain) >> 8);
    m->isp.b24.digitalGain = mng_q8_to_isp_dgain(scaled);
    ++m->isp.b24.changed;
}

int32_t mng_balance_process_statistic(Cam3AManagerContext* m) {
    MGR_ENTER();
    if (!m) {
        MGR_NULL();
        return -1;
    }
    // Dumps the first 64 bytes when trace bit 0x20 is set. The buffer test matters because the
    // initial setup runs this function with the buffer set to 0.
    if ((manager_trace & 0x20u) && m->aewbStats.buffer) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(uintptr_t(m->aewbStats.buffer));
        for (int line = 0; line < 4; ++line)
            MGR_DATA("%02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X",
                     p[16 * line + 0], p[16 * line + 1], p[16 * line + 2], p[16 * line + 3], p[16 * line + 4],
                     p[16 * line + 5], p[16 * line + 6], p[16 * line + 7], p[16 * line + 8], p[16 * line + 9],
                     p[16 * line + 10], p[16 * line + 11], p[16 * line + 12], p[16 * line + 13], p[16 * line + 14],
                     p[16 * line + 15]);
    }
    AwbInput& in = m->balance.input;
    mng_balance_process_statistic_channel_input(m, &m->hw, &in);
    Cam3ABalancePlugin& p = m->balance.plugin;
    AwbOutput& out = m->balance.output;
    // The result of process is not used: the return value is that of status alone. The output
    // record lives in the context and is applied in either case, so without a process entry its
    // previous contents are written to the settings again.
    if (p.entries.process) p.entries.process(p.handle, &in, &out);
    int32_t r = p.entries.status ? p.entries.status(p.handle, &m->balance.status) : -1;
    mng_balance_process_statistic_channel_output(m, &out);
    MGR_EXIT(r == 0);
    return r;
}

int32_t mng_exposure_process_statistic(Cam3AManagerContext* m) {
    MGR_ENTER();
    if (!m) {
        MGR_NULL();
        return -1;
    }
    AeInput& in = m->exposure.input;
    mng_exposure_process_statistic_channel_input(m, &in);
    Cam3AExposurePlugin& p = m->exposure.plugin;
    AeOutput& out = m->exposure.output;
    // Unlike white balance, both calls count towards the result, and a plug-in with neither entry
    // gives -2. The output is applied whatever the result is.
    int32_t r = p.entries.process ? p.entries.process(p.handle, &in, &out) : -1;
    r += p.entries.status ? p.entries.status(p.handle, &m->exposure.status) : -1;
    mng_exposure_process_statistic_channel_output(m, &in, &out);

    // Traces one call in five. The digital gain is printed as its whole part and its 256ths, so
    // 640 appears as 2.128 and means 2.5.
    if (++m->exposureTraceCount >= 5) {
        m->exposureTraceCount = 0;
        MGR_INF("MGR : Exposure Time=%d Gain=%d Dgain=%d.%d Aperture=%d", int(out.exposureTime), int(out.analogGain),
                int(m->isp.b24.digitalGain >> 8), int(m->isp.b24.digitalGain & 0xFF), int(out.word5));
    }
    MGR_EXIT(r == 0);
    return r;
}

int32_t mng_effects_process_effects(Cam3AManagerContext* m) {
    // A null context is passed on as two null pointers, so the called function does the reporting
    // and returns -1.
    return mng_effects_process_effects_on(m, m ? &m->isp : nullptr);
}

// Runs the effects plug-in over one set of ISP settings, which need not be those of m: the pair
// passes each camera's settings here with the left camera's plug-in. The io record belongs to m
// and is reused, so calls on the same context must follow one another.
int32_t mng_effects_process_effects_on(Cam3AManagerContext* m, Cam3AIspSettings* settings) {
    MGR_ENTER();
    if (!m || !settings) {
        MGR_NULL();
        return -1;
    }
    Cam3AEffectsIo& io = m->effects.io;
    Cam3AIspSettings& s = *settings;
    // Starting from zero leaves the Present flag of every block that did not change at 0, so the
    // plug-in sees only the blocks filled in below.
    memset(&io, 0, sizeof io);
    if (s.b26.changed) {
        io.ccPresent = 1;
        memcpy(io.cc.c, s.b26.matrix, sizeof io.cc.c);
        memcpy(io.cc.o, s.b26.offsets, sizeof io.cc.o);
    }
    if (s.b28.changed) {
        io.rgb2yuvPresent = 1;
        memcpy(io.rgb2yuv.c, s.b28.matrix, sizeof io.rgb2yuv.c);
        memcpy(io.rgb2yuv.o, s.b28.offsets, sizeof io.rgb2yuv.o);
        memcpy(io.rgb2yuvBytes, s.b28.bytes, sizeof io.rgb2yuvBytes);
    }
    if (s.b25.changed) {
        io.gammaPresent = 1;
        io.gammaEnable = s.b25.enable;
        memcpy(io.gamma, s.b25.tables, sizeof io.gamma);
    }
    Cam3AEffectsPlugin& p = m->effects.plugin;
    // The Present flags are tested again after the call, so they also decide what is copied back:
    // a block whose flag was cleared keeps its settings. Without a process entry the blocks come
    // back as they went in, and the result is -1.
    int32_t r = p.entries.process ? p.entries.process(p.handle, &io) : -1;
    if (io.ccPresent) {
        s.b26.changed = 1;
        memcpy(s.b26.matrix, io.cc.c, sizeof s.b26.matrix);
        memcpy(s.b26.offsets, io.cc.o, sizeof s.b26.offsets);
    }
    if (io.rgb2yuvPresent) {
        s.b28.changed = 1;
        memcpy(s.b28.matrix, io.rgb2yuv.c, sizeof s.b28.matrix);
        memcpy(s.b28.offsets, io.rgb2yuv.o, sizeof s.b28.offsets);
        memcpy(s.b28.bytes, io.rgb2yuvBytes, sizeof s.b28.bytes);
    }
    if (io.gammaPresent) {
        s.b25.changed = 1;
        s.b25.enable = io.gammaEnable;
        memcpy(s.b25.tables, io.gamma, sizeof s.b25.tables);
    }
    if (++m->effectTraceCount >= 10) {
        m->effectTraceCount = 0;
        MGR_INF("MGR : Effect %d", int(m->effects.config.effect));
    }
    MGR_EXIT(r == 0);
    return r;
}

// Uses light[0], the same entry as the focus-assist light. It always requests no light, and a
// focus pass that runs later in the frame writes its own request over this one.
int32_t mng_decide_privacy_light(Cam3AManagerContext* m) {
    if (!m) {
        MGR_NULL();
        return -1;
    }
    Cam3AIspLightRequest& l = m->isp.light[0];
    l.intensity = 0;
    l.timeout = 0;
    l.changed = 0;
    MGR_INF("MGR : Privacy intensity %d, timeout %ld", 0, 0L);
    MGR_TRACE_(0x8u, VKMM_OSAL_TRACE_INF, "MGR : Exit - light %s", "off");
    return 0;
}

namespace {

// Gives the generator a copy of the hardware state it needs. Since it is a copy, a change to
// geometryChanged has to be carried back by the caller.
VfGeneratorHwState proc_generator_state(const Cam3AHwState& hw) {
    VfGeneratorHwState v{};
    v.geometryChanged = hw.geometryFlag;
    v.rectA = {hw.rectA.left, hw.rectA.top, uint32_t(hw.rectA.width), uint32_t(hw.rectA.height)};
    v.rectB = {hw.output.left, hw.output.top, uint32_t(hw.output.width), uint32_t(hw.output.height)};
    v.rectC = {hw.rectC.left, hw.rectC.top, uint32_t(hw.rectC.width), uint32_t(hw.rectC.height)};
    v.exposure = hw.exposure;
    v.gain = hw.gain;
    return v;
}

int32_t proc_run_generator(Cam3AManagerContext* m) { return mng_run_generator(m, m); }

}  // namespace

// The tuning instance, the general settings and the sharpness come from owner, while the hardware
// state and the ISP settings are those of camera. One camera alone passes itself twice; the pair
// passes the left camera as owner for both.
int32_t mng_run_generator(Cam3AManagerContext* owner, Cam3AManagerContext* camera) {
    VfGeneratorHwState v = proc_generator_state(camera->hw);
    VfGeneratorEffects e{owner->effects.config.sharpness};
    int32_t r = vf_generator_process(owner->tuning, &v, &camera->isp, &owner->general, &e);
    // The generator works on v, so the flag is written back for the next frame to see what it left
    // there.
    camera->hw.geometryFlag = v.geometryChanged;
    return r;
}

// Handles one frame of AE/AWB statistics: white balance, exposure, generator, compensation gains
// and effects, and then the finished settings go to the HAL. The work is left out while focus is
// searching or frames are being skipped, but the statistics are marked as used and the light is
// decided on every path.
int32_t mng_general_process_aewb_statistic(Cam3AManagerContext* m) {
    MGR_ENTER();
    if (!m) {
        MGR_NULL();
        return -1;
    }
    int32_t sum = 0;
    if (mng_is_focus_running(m) == 1) {
        // Exposure and white balance stand still while the lens searches.
    } else if (m->general.framesToSkip) {
        --m->general.framesToSkip;
    } else {
        uint32_t W = uint32_t(m->hw.output.width), H = uint32_t(m->hw.output.height);
        // The paxel grid and the inputs derived from it depend on the output size, so they are
        // recomputed before the plug-ins run on a frame of a new size.
        if (W != m->lastOutputWidth || H != m->lastOutputHeight) {
            m->lastOutputWidth = W;
            m->lastOutputHeight = H;
            mng_compute_alorithms_input(m);
        }
        ISS_ProfileLog2(0x8002, 0);
        // White balance has to run before exposure: it sets b24.digitalGain, which the exposure
        // input picks up as word11 and the exposure output multiplies by its own gain.
        sum += mng_balance_process_statistic(m);
        ISS_ProfileLog2(0x8003, 0);
        ISS_ProfileLog2(0x8006, 0);
        sum += mng_exposure_process_statistic(m);
        ISS_ProfileLog2(0x8007, 0);
        ISS_ProfileLog2(0x8008, 0);
        sum += proc_run_generator(m);
        ISS_ProfileLog2(0x8009, 0);

        Cam3AIspBlock6& c = m->isp.b6;
        c.changed = 1;
        c.byte = 6;
        // Has to follow the exposure step, whose digital gain of this frame is part of the value.
        // The same value goes to all four words.
        uint16_t v = mng_compensation_gain(m->isp.b23.blackOffset, m->exposure.output.digitalGain);
        for (int k = 0; k < 4; ++k) c.words[k] = v;

        ISS_ProfileLog2(0x800A, 0);
        sum += mng_effects_process_effects(m);
        ISS_ProfileLog2(0x800B, 0);
        hai_ipipe_in_get_algo_out(m->hal, &m->isp, &m->hw);
    }
    // Cleared on the skipped paths too, so the same statistics are not taken for new ones later.
    m->aewbStats.valid = 0;
    mng_decide_privacy_light(m);
    MGR_EXIT(sum == 0);
    return sum;
}

// ---- focus ----------------------------------------------------------------------------------

namespace {

int32_t proc_focus_control(Cam3AManagerContext* m) {
    Cam3AFocusPlugin& p = m->focus.plugin;
    AffwControlInput c{&m->focus.config, &m->focus.h3a};
    return p.entries.control ? p.entries.control(p.handle, &c) : -1;
}

int32_t proc_focus_status(Cam3AManagerContext* m) {
    Cam3AFocusPlugin& p = m->focus.plugin;
    return p.entries.status ? p.entries.status(p.handle, &m->focus.status) : -1;
}

int32_t proc_exposure_control(Cam3AManagerContext* m) {
    Cam3AExposurePlugin& p = m->exposure.plugin;
    return p.entries.control ? p.entries.control(p.handle, &m->exposure.config) : -1;
}

// Pairs the focus statistics with the exposure and gain that the exposure plug-in last gave out.
// Only the low 16 bits of the gain are passed on.
void proc_focus_process_input(Cam3AManagerContext* m) {
    AffwProcessInput& in = m->focus.input;
    in.statistics = m->afStats.buffer;
    in.frameNumber = m->afStats.frame;
    in.exposureTime = m->exposure.output.exposureTime;
    in.analogGain = m->exposure.output.analogGain & 0xFFFFu;
    in.timeSeconds = m->afStats.seconds;
    in.timeMicroseconds = m->afStats.microseconds;
}

}  // namespace

// Takes a focus request from start to result: the first frame configures the plug-in, each frame
// with valid statistics runs it, and a success or failure ends the request. Alongside, the
// exposure gets one capped run per search, since normal exposure processing stands still during
// it.
int32_t mng_general_process_focus_statistic(Cam3AManagerContext* m) {
    MGR_ENTER();
    if (!m) {
        MGR_NULL();
        return -1;
    }
    int32_t sum = 0;
    Cam3AFocusBlock& f = m->focus;
    if (mng_is_focus_requested(m)) {
        if (!mng_is_focus_started(m)) {  // the start
            // The windows and inputs are computed before control, so the plug-in starts from the
            // present geometry. A failing control is only logged: the search still counts as
            // started and is not configured again in the next frame.
            mng_compute_focus_input(m);
            f.config.suspend = m->general.afStartOption ? 1 : 0;
            f.config.exposureTime = m->exposure.output.exposureTime;
            f.config.gain = m->exposure.output.analogGain;
            if (proc_focus_control(m)) MGR_ERR("MGR : AF start error");
            proc_focus_status(m);
            mng_focus_started(m, 1);
        }
        // The statistics of this frame, also in the frame of the start.
        if (!m->afStats.buffer) {
            MGR_NULL();
            sum = -1;
        } else if (m->afStats.valid) {
            proc_focus_process_input(m);
            if (f.input.h3aCountX & 1u)
                mng_af_statistics_compact(reinterpret_cast<void*>(uintptr_t(m->afStats.buffer)), f.input.h3aCountX,
                                          f.input.h3aCountY);
            Cam3AFocusPlugin& p = f.plugin;
            sum += p.entries.process ? p.entries.process(p.handle, &f.input, &f.output) : -1;
            sum += proc_focus_status(m);
            if ((manager_trace & 0x40u) && f.status.status)
                MGR_INF("MGR : Single auto focus status %s window %X",
                        f.status.status == AFFW_STATUS_SUCCESS ? "Successes" : "fail",
                        unsigned(uint16_t(f.status.top)) << 16 | uint16_t(f.status.left));
            // The statistics are used up. A second pass over the same buffer would also compact
            // rows that have already been moved.
            m->afStats.valid = 0;
        }
        // Exposure usable for focusing: one quick convergence per search.
        if (mng_is_focus_running(m) != 1) {
            // Outside a search the converged mark is taken back, so the next search gets its own
            // quick convergence.
            if (mng_is_exposure_converged(m)) mng_exposure_converge(m, 0);
        } else if (!mng_is_exposure_converged(m)) {
            uint32_t cap = f.h3a.request.maxExposure;
            if (cap) {
                Cam3AExposureConfig& c = m->exposure.config;
                // Mode 2 and the cap apply to this one exposure run only. The control call must
                // come before the process call, which works with the configuration the plug-in was
                // last given.
                c.calculationMode = 2;
                c.maxExposureTime = cap;
                proc_exposure_control(m);
                sum += mng_exposure_process_statistic(m);
                MGR_INF("MGR : Start AF with Max exp time : %d us Current Exp time: %d us, Gain %d", int(cap),
                        int(m->isp.sensor.exposure), int(m->isp.sensor.gain));
                // Puts the normal mode and no cap back and sends them at once, so the following
                // frames are not held to the focus limit.
                c.calculationMode = 0;
                c.maxExposureTime = 0;
                proc_exposure_control(m);
            }
            // Set even when there is no cap, which makes this branch run once per search and not
            // in every frame of it.
            mng_exposure_converge(m, 1);
        }
        // The end of the request on a result.
        proc_focus_status(m);
        if (f.status.status == AFFW_STATUS_FAILED || f.status.status == AFFW_STATUS_SUCCESS)
            mng_focus_requested(m, 0);
    }
    // The focus-assist light, every frame.
    Cam3AIspLightRequest& l = m->isp.light[0];
    // Read after the request handling above, so a request that ended in this frame is already
    // taken into account.
    bool on = m->general.generic.focusAssist == 1 && m->general.focusRequested;
    if (on) {
        l.intensity = uint16_t(m->focusAssistIntensity / 2);
        l.timeout = m->focusAssistTimeout;
        ++l.changed;
    } else {
        l.intensity = 0;
        l.timeout = 0;
        l.changed = 0;
    }
    MGR_INF("MGR : Focus Assist intensity %d, timeout %ld", int(l.intensity), long(l.timeout));
    MGR_TRACE_(0x8u, VKMM_OSAL_TRACE_INF, "MGR : Exit - light %s", on ? "on" : "off");
    // Rectangles are used for one frame.
    m->faces.valid = 0;
    m->regions.valid = 0;
    MGR_EXIT(sum == 0);
    return sum;
}

// ---- configuration operations ---------------------------------------------------------------

uint32_t mng_focus_line_length(const Cam3AManagerContext* m) {
    // Rectangle A is the frame's size, not its line with the blanking.
    const uint64_t clocks = (uint64_t(m->hw.lineTime) * m->hw.pixelClock + 50000000u) / 100000000u;
    // The half divisor added above rounds to the nearest clock: a line time of 3000 at a pixel
    // clock of 96000000 gives 2880. If either factor is still 0, the width of rectangle A serves
    // as the line length.
    return clocks ? uint32_t(clocks) : uint32_t(m->hw.rectA.width);
}

int32_t mng_configure_focus_algorithm(Cam3AManagerContext* m) {
    MGR_ENTER();
    if (!m) {
        MGR_ERR("MGR : Exit: NULL pointer %d", __LINE__);
        return -1;
    }
    AffwConfig& c = m->focus.config;
    const H3aSensorWindow& a = m->hw.rectA;
    const H3aSensorWindow& b = m->hw.output;
    c.sensitivity = uint16_t(m->hw.modeTiming);
    c.pixelClock = m->hw.pixelClock;
    c.full = {uint32_t(a.left), uint32_t(a.top), mng_focus_line_length(m), uint32_t(a.height)};
    c.active = {uint32_t(b.left), uint32_t(b.top), uint32_t(b.width), uint32_t(b.height)};
    c.exposureTime = m->exposure.output.exposureTime;
    c.gain = m->exposure.output.analogGain;
    // The next start of a search writes suspend anew from afStartOption.
    if (m->general.generic.general[2]) c.suspend = 1;  // never cleared here
    int32_t r = proc_focus_control(m);
    r += proc_focus_status(m);
    MGR_INF("MGR : Exit %s", r == 0 ? "ok" : "fail");
    return r;
}

int32_t mng_suspend_focus_algorithm(Cam3AManagerContext* m) {
    MGR_ENTER();
    if (!m) {
        MGR_NULL();
        return -1;
    }
    // Control passes on the suspend flag, and one process pass then follows within this call, not
    // with the next frame. That pass needs a complete input, so the geometry part is computed here
    // and the frame part is filled in before process.
    mng_compute_focus_input(m);
    m->focus.config.suspend = 1;
    int32_t r = proc_focus_control(m);
    proc_focus_process_input(m);
    Cam3AFocusPlugin& p = m->focus.plugin;
    r += p.entries.process ? p.entries.process(p.handle, &m->focus.input, &m->focus.output) : -1;
    r += proc_focus_status(m);
    MGR_INF("MGR : Exit %s", r == 0 ? "OK" : "fail");
    return r;
}

int32_t mng_configure_flash(Cam3AManagerContext* m) {
    if (!m) {
        MGR_NULL();
        return -1;
    }
    switch (m->general.generic.flashMode) {
        case 0:
        case 1:
        case 3:
            VKMM_OSAL_TRACE_INF(MGR_GROUP, "3AFW - Disable Flash charging...<====== NOT IMPLEMTED ********* ");
            break;
        case 2:
        case 4:
            VKMM_OSAL_TRACE_INF(MGR_GROUP, "3AFW - Enable Flash charging... <====== NOT IMPLEMTED ********* ");
            break;
        default:
            break;
    }
    return 0;
}

int32_t mng_setup_initial_hardware_parameters(Cam3AManagerContext* m) {
    MGR_ENTER();
    if (!m) {
        MGR_ERR("MGR : Exit: NULL pointer %d", __LINE__);
        return -1;
    }
    // The grids and plug-in inputs must exist before the first process calls below.
    mng_compute_alorithms_input(m);
    const H3aSensorWindow& o = m->hw.output;
    const H3aSensorWindow& fmt = m->hw.format;
    const H3aSensorWindow& cr = m->hw.crop;
    MGR_INF("Sensor Output  Top %4d Left %4d Width %4d Height %4d", int(o.top), int(o.left), int(o.width),
            int(o.height));
    MGR_INF("Format         Top %4d Left %4d Width %4d Height %4d", int(fmt.top), int(fmt.left), int(fmt.width),
            int(fmt.height));
    MGR_INF("Crop           Top %4d Left %4d Width %4d Height %4d", int(cr.top), int(cr.left), int(cr.width),
            int(cr.height));

    // The first results come from the plug-ins' initial state, without
    // statistics; the buffer goes back whatever they return.
    uint32_t buffer = m->aewbStats.buffer;
    m->aewbStats.buffer = 0;
    int32_t sum = mng_balance_process_statistic(m);
    sum += mng_exposure_process_statistic(m);
    m->aewbStats.buffer = buffer;

    // The generator reads exposure and gain from hw, so the plug-in's initial values have to be
    // there before it runs for the first time.
    m->hw.exposure = m->exposure.status.exposureTime;
    m->hw.gain = uint16_t(m->exposure.status.analogGain);

    vf_generator_restart(m->tuning);
    sum += proc_run_generator(m);

    Cam3AEffectsPlugin& p = m->effects.plugin;
    // Control gives the plug-in the effects configuration before the first settings go through it.
    sum += p.entries.control ? p.entries.control(p.handle, &m->effects.config, 1) : -1;
    sum += mng_effects_process_effects(m);

    // No frame is skipped after the setup, so the first statistics that arrive are processed.
    m->general.framesToSkip = 0;
    // The history starts from the finished settings, so this must come after the generator and the
    // effects have written them.
    hai_ipipe_history_init(m->hal, &m->isp, m->hw.frame);
    m->hw.geometryFlag = 0;
    MGR_INF("Reading default ISP configuration ... done");
    MGR_INF("Exit %s", sum == 0 ? "ok" : "fail");
    return sum;
}

}  // extern "C"
