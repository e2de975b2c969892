// The 3A pipe's board test module (loaded into mediacore through the board
// option "appm3.modules"): its task installs the scripted head node as a
// test row and runs a pipe of it, "MSP.NODE.3A" and "MSP.NODE.EXTRADATA"
// on a camera's OWNER_DATA and configuration tree, one frame at a time.
// When the test asks for it, the 3A manager's stand-in families of the
// image take the plug-ins' place: the task sets the manager's connect hook
// to their entry sets before the pipe opens and clears it once it closed.
//
// The camera is the board's own: "MSP.NEW_CAMERA" on socket 0 (the IMX060
// module), whose LV8093 lens the focus plug-in moves through it. The
// camera firmware OWNER_DATA names is the head node's: control and query
// go to that camera, config 6 (the 3A provider's exposure request at the
// start, and each frame's request of the ring as the video node hands it
// on) is applied as the camera firmware applies it to the IMX060: the gain
// step held at the module's gain table, into the sensor's registers through
// the camera provider's exposure delay line with the module's delay
// parameters.
//
// The head node plays the sensor's pixels and the ISP: per frame it renders
// the synthetic scene with the exposure and gain step in effect (what the
// delay line's decoded phase gives for the frame's registers; at the start
// the exposure and gain the test gives), the step's gain from the module's
// gain table, and the lens where the LV8093 model has brought it, under a
// 3200 K lamp indoors (a quarter of the scene's default light), takes the
// sensor's black level off as the sensor interface's clamp does, and runs
// the frame through the board's ISP (memory input) with the H3A engines of
// the ISP settings the pipe holds: the AE/AWB engine on the grey card, its
// windows unpacked into the 20-byte records as the video node unpacks
// them, and the AF engine on a frame of the same size on the scene's focus
// stripes. It hands them with the frame record and the exposure report to
// the 3A node. See three_a_pipe_control.h.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ae_fw.h"
#include "baseimage_frwkconfig.h"
#include "board_camera.h"
#include "board_isp.h"
#include "bufmgr.h"
#include "cam3a_stub_alg.h"
#include "camera/scene.h"
#include "camera_drv.h"
#include "fw_module.h"
#include "hal_manager.h"
#include "iss_inc.h"
#include "msp_node_3A.h"
#include "msp_node_extradata.h"
#include "msp_pipe_mngr.h"
#include "omx_iss_cam_usecase.h"
#include "sys_config.h"
#include "thalos.h"
#include "three_a_pipe_control.h"
#include "vkmm_osal.h"

using namespace threeapipe;

namespace {

struct Firmware {
    decltype(&Thalos_TaskSleep) taskSleep;
    decltype(&_BaseImage_lastStatus) lastStatus;
    decltype(&MSP_init) init;
    decltype(&MSP_deInit) deInit;
    decltype(&MSP_control) control;
    decltype(&MSP_process) process;
    decltype(&MSP_query) query;
    decltype(&VKMM_OSAL_GetTimeInUnits) time;
    decltype(&MSP_setTestRows) setTestRows;
    decltype(&MSP_setDoNothingOps) doNothingOps;
    decltype(&SYS_CONFIG_LayNodes) layNodes;
    decltype(&IMX060_GainTenthsEv) gainTable;
    decltype(&MSP_config) config;
    decltype(&iss_inc_unpack_h3a_aewb) unpackAewb;
    // The camera provider's exposure delay line and the IMX060 module's
    // static information (its delay parameters and gain steps).
    decltype(&sensor_statistic_data_create) lineCreate;
    decltype(&sensor_statistic_data_delete) lineDelete;
    decltype(&sensor_statistic_data_push) linePush;
    decltype(&sensor_statistic_data_read_late) lineReadLate;
    decltype(&sensor_statistic_data_read_early) lineReadEarly;
    const SENSOR_STATIC_INFO* imx060;
    // The manager's connect hook and the stand-in families' entry sets.
    Cam3AConnectHook* hook;
    const Cam3AExposureEntries* stubAe;
    const Cam3ABalanceEntries* stubAwb;
    const Cam3AFocusEntries* stubAf;
} fw;

volatile uint32_t* ctl() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

constexpr uint32_t kArrayW = 1296, kArrayH = 976;
constexpr uint32_t kWinX = 160, kWinY = 392, kW = 416, kH = 132;  // the grey card
constexpr uint32_t kFocusX = 440, kFocusY = 570;  // a window of the same size on the focus stripes
constexpr double kLineUs = 30;

int16_t g_gains[MSP_3A_GAIN_STEPS];
uint32_t g_steps = 0;

// ---- the camera's records ---------------------------------------------------------------------

std::vector<uint8_t> g_tree(CAM_CONFIG_TREE_SIZE + 4, 0);
uint8_t* root() { return g_tree.data() + 4; }
uint8_t* sys() { return root() + SYS_CONFIG_OFFSET; }
OWNER_DATA g_od;
OWNER_DATA* g_cell = &g_od;
// The pipe's start and stop argument, as a use case passes it: a word that
// points at the owner-data cell.
void* g_arg = &g_cell;
SENSOR_STATIC_INFO g_sensor;

void set32(uint32_t at, uint32_t v) { memcpy(sys() + at, &v, 4); }

// What the camera component gives the 3A framework besides the records: its
// camera firmware, answering the framework's camera information and EEPROM
// queries and moving the lens, and its tuning-database server.
boardcamera::CameraFirmware g_cam;
// What OWNER_DATA names the camera firmware: the head node's (below).
MSP_COMPONENT_TYPE g_cameraFw;

void camera_records() {
    const uint32_t header[2] = {1, 0xFFFFFFFFu};
    memcpy(root(), header, sizeof header);
    fw.layNodes(root());
    g_sensor = SENSOR_STATIC_INFO{};
    g_sensor.moduleNumbers[0] = CAMERA_ROW_IMX060;
    g_od = OWNER_DATA{};
    g_od.nConfigCounter = 1;
    g_od.pSysConfig = sys();
    g_od.apSocketModule[0] = &g_sensor;
    g_od.nRawWidth = kW;
    g_od.nRawHeight = kH;
    g_od.nAspectNum = 1;
    g_od.nAspectDen = 1;
    g_od.nSensorTiming = 256;
    g_od.nSensorModeClock = 48000000;
    g_od.nSensorLineLength = 1440;  // 30 us a line
    g_od.nFrameRate = 30u << 16;
    g_od.hCameraFw = &g_cameraFw;
    g_od.hDccServer = g_cam.tuning;
    sys()[SYS_CONFIG_SELECTED_SENSOR] = 1;
    set32(SYS_CONFIG_PORT_FRAME_RATE, 30u << 16);
    sys()[SYS_CONFIG_3A_FOCUS_MODE] = 1;
    // Focus region mode 2: the middle row weighted 3, the others 1. This
    // pipe has no camera component, whose defaults (custom regions with the
    // centre selected) would weigh the centre zone alone; with the bytes left
    // 0 no region is selected, the search weighs every paxel 0 and finds no
    // peak.
    sys()[SYS_CONFIG_3A_FOCUS_REGION_MODE] = 2;
    sys()[SYS_CONFIG_3A_WB_MODE] = 4;
    sys()[SYS_CONFIG_3A_EXPOSURE_MODE] = 1;
}

// ---- the camera firmware and the sensor --------------------------------------------------------

// The head node's sensor: the IMX060's registers as the camera firmware
// writes them and its exposure delay line (the module's delay parameters),
// through which a frame's exposure and gain in effect come.
struct Sensor {
    SENSOR_STATISTIC_DATA* line = nullptr;
    uint32_t exposure = 10000, step = 0;  // the registers
    uint32_t steps = 0;                   // of the module's gain table
};
Sensor g_imx;
constexpr uint32_t kMaxExposureUs = 33333;  // the frame at its fixed 30 frames a second

// An exposure request as the camera firmware applies config 6 (the camera
// API's exposure and gain with both valid, to the sensor driver): the gain
// step held at the gain table's last, the exposure at the mode's longest,
// through the delay line's requested phase (read early) to the registers,
// and what was written into its written phase.
void apply_request(uint32_t exposure, uint32_t step) {
    Sensor& s = g_imx;
    if (s.steps && step > s.steps - 1) step = s.steps - 1;
    if (exposure > kMaxExposureUs) exposure = kMaxExposureUs;
    if (s.line) {
        fw.linePush(s.line, exposure, step, 0);
        fw.lineReadEarly(s.line, &exposure, &step, 0);
    }
    s.exposure = exposure;
    s.step = step;
    if (s.line) fw.linePush(s.line, exposure, step, 2);
    ctl()[kRequests] = ctl()[kRequests] + 1;
}

// The sensor streams with `exposure` and gain `step` when the pipe starts:
// the frames before the first carried them.
void sensor_start(uint32_t exposure, uint32_t step) {
    g_imx.exposure = exposure;
    g_imx.step = step;
    if (g_imx.line)
        for (uint32_t phase = 0; phase < 3; ++phase) fw.linePush(g_imx.line, exposure, step, phase);
}

// What frame `k` was exposed with: its embedded data carries the registers,
// and the delay line's decoded phase (read late) gives the exposure and the
// gain step in effect.
void sensor_frame(uint32_t* exposure, uint32_t* step) {
    *exposure = g_imx.exposure;
    *step = g_imx.step;
    if (!g_imx.line) return;
    fw.linePush(g_imx.line, *exposure, *step, 1);
    fw.lineReadLate(g_imx.line, exposure, step, 1);
}

// The camera firmware the 3A framework and provider are handed in
// OWNER_DATA: its control and query go to the camera (the board's
// "MSP.NEW_CAMERA" on socket 0, whose lens the focus search moves), and its
// config 6 applies the exposure request {exposure, gain step}.
MSP_ERROR_TYPE camfw_config(MSP_HANDLE, uint32_t index, void* param) {
    const auto* w = static_cast<const uint32_t*>(param);
    if (index != 6) return MSP_ERROR_NONE;
    if (!w) return MSP_ERROR_FAIL;
    apply_request(w[0], w[1]);
    return MSP_ERROR_NONE;
}
MSP_ERROR_TYPE camfw_control(MSP_HANDLE, uint32_t cmd, void* param) { return fw.control(g_cam.camera, cmd, param); }
MSP_ERROR_TYPE camfw_query(MSP_HANDLE, uint32_t index, void* param) { return fw.query(g_cam.camera, index, param); }

void camera_firmware() {
    g_cameraFw = MSP_COMPONENT_TYPE{};
    fw.doNothingOps(&g_cameraFw);
    g_cameraFw.config = camfw_config;
    g_cameraFw.control = camfw_control;
    g_cameraFw.query = camfw_query;
    g_cameraFw.compName = "camera firmware";
}

// ---- the head node ------------------------------------------------------------------------------

struct Item {
    UCWP_BUFFER_SET set;
    BUFMGR_FRAME frame;
    MSP_NODE_3A_STATS_RECORD aewb, af;
    MSP_3A_EXPOSURE_REPORT report;
};
Item g_item;

uint32_t g_frame = 0;     // frames since the board test began
uint32_t g_index = 0;     // the ring's write index after the previous frame
boardisp::MemoryIsp g_isp;
constexpr uint32_t kAewbBytes = 64 * 1024, kAfBytes = 64 * 1024;
std::vector<uint32_t> g_aewbRecords;  // the AE/AWB windows unpacked into 20-byte records
sim::camera::Scene* g_scene = nullptr;

HalIpipeSettingsRing* ring() {
    auto* prov = static_cast<MSP_COMPONENT_TYPE*>(g_od.h3AProvider);
    auto* p = prov ? static_cast<MSP_3A_PRIVATE*>(prov->pCompPrivate) : nullptr;
    return p && p->hFramework && p->hFramework->hal ? p->hFramework->hal->ipipe : nullptr;
}

int32_t tenths_of(uint32_t step) { return g_steps ? g_gains[std::min(step, g_steps - 1)] : int32_t(step); }

// The frame of `geo` rendered with exposure `e`, the sensor's black level
// taken off as the sensor interface's clamp does, in the ISP's raw frame.
void render(const sim::camera::SensorGeometry& geo, const sim::camera::Exposure& e) {
    const std::vector<uint16_t> px = g_scene->render(geo, e).pixels;
    uint16_t* raw = g_isp.raw();
    for (size_t i = 0; i < px.size() && i < size_t(kW) * kH; ++i)
        raw[i] = px[i] > sim::camera::Scene::kBlack ? uint16_t(px[i] - sim::camera::Scene::kBlack) : 0;
}

// The frame of `geo` through the ISP with the pipe's AE/AWB engine
// (`aewb`) or its AF engine, the other one off; false (nothing rendered)
// when the pipe has that engine off or the ISP gave nothing.
bool h3a_pass(bool aewb, const sim::camera::SensorGeometry& geo, const sim::camera::Exposure& e) {
    if (!g_isp.raw()) return false;
    const ISP_SETTINGS& pipe = g_od.tIspParams;
    H3A_AEWB_SETTINGS ae{};
    H3A_AF_SETTINGS af{};
    H3A_COMMON_SETTINGS common{};
    if (pipe.common) common = *pipe.common;
    ISP_SETTINGS s{};
    s.colourOrder = pipe.colourOrder;
    s.common = &common;
    s.h3aMask = 4;
    if (pipe.aewb && pipe.aewb->window && pipe.aewb->blackLine) {
        ae = *pipe.aewb;
        ae.enable = aewb ? ae.enable : 0;
        s.aewb = &ae;
        s.h3aMask |= 1;
    }
    if (pipe.af && pipe.af->paxel && pipe.af->iir1 && pipe.af->iir2 && pipe.af->fir1 && pipe.af->fir2) {
        af = *pipe.af;
        af.enable = aewb ? 0 : af.enable;
        s.af = &af;
        s.h3aMask |= 2;
    }
    if (aewb ? !(s.aewb && ae.enable == 1 && boardisp::MemoryIsp::aewb_bytes_for(*ae.window) <= g_isp.aewb_bytes())
             : !(s.af && af.enable == 1 && boardisp::MemoryIsp::af_bytes_for(*af.paxel) <= g_isp.af_bytes()))
        return false;
    render(geo, e);
    return g_isp.frame(s);
}

MSP_ERROR_TYPE head_process(MSP_HANDLE h, void* arg, uint32_t) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    Item* it = static_cast<Item*>(arg);
    const uint32_t k = g_frame;
    // The exposure request of the ring's newest record, handed on to the
    // camera firmware as the video node does.
    if (g_od.nSensorRequestMask) {
        g_od.nSensorRequestMask = 0;
        g_od.nExposureWord = g_od.nExposureRequest;
        g_od.nGainWord = g_od.nGainRequest;
        uint32_t words[2] = {g_od.nExposureWord, g_od.nGainWord};
        if (g_od.hCameraFw) fw.config(g_od.hCameraFw, 6, words);
    }
    uint32_t exposure = 0, step = 0;
    sensor_frame(&exposure, &step);
    sim::camera::SensorGeometry geo;
    geo.array_width = kArrayW;
    geo.array_height = kArrayH;
    geo.x = kWinX;
    geo.y = kWinY;
    geo.width = kW;
    geo.height = kH;
    sim::camera::Exposure e;
    e.exposure_us = exposure;
    e.analog_gain = std::pow(2.0, tenths_of(step) / 10.0);
    e.line_time_us = kLineUs;
    // The lens stands where the LV8093 has brought it.
    const auto lens = reinterpret_cast<LensFunction>(uintptr_t(ctl()[kLensFunction]));
    if (lens) e.lens = [lens](uint64_t) { return lens(); };
    // The AE/AWB engine looks at the grey card, unpacked as the camera's
    // video node unpacks it.
    it->aewb.pBuffer = nullptr;
    bool delivered = false;
    if (h3a_pass(true, geo, e)) {
        const H3A_PAXEL_SETTINGS& w = *g_od.tIspParams.aewb->window;
        g_aewbRecords.assign(size_t(w.hzCount) * w.vtCount * 5, 0);
        fw.unpackAewb(g_aewbRecords.data(), reinterpret_cast<const uint32_t*>(g_isp.aewb()), w.hzCount, w.vtCount);
        it->aewb.pBuffer = g_aewbRecords.data();
        delivered = true;
    }
    // The AF engine looks at a frame of the same size on the scene's focus
    // stripes; its buffer goes with every frame, as the video node hands it.
    sim::camera::SensorGeometry focus = geo;
    focus.x = kFocusX;
    focus.y = kFocusY;
    if (h3a_pass(false, focus, e)) ctl()[kIspAfFrames] = ctl()[kIspAfFrames] + 1;
    it->af.pBuffer = const_cast<uint8_t*>(g_isp.af());
    if (delivered) ctl()[kIspFrames] = ctl()[kIspFrames] + 1;
    // The frame's time: the board's clock, in microseconds.
    const uint64_t stamp = fw.time(1000000);
    it->frame.nTimeStamp[0] = uint32_t(stamp);
    it->frame.nTimeStamp[1] = uint32_t(stamp >> 32);
    it->frame.nXOffset = 0;
    it->frame.nYOffset = 0;
    it->frame.nValidWidth = kW;
    it->frame.nValidHeight = kH;
    it->report = {exposure, step, (k % 4095) + 1};
    volatile uint32_t* w = ctl() + kFrameBase + 3 * k;
    if (k < kAllFrames) {
        w[0] = exposure;
        w[1] = uint32_t(tenths_of(step));
    }
    ++g_frame;
    return c->MSP_callback(h, c->pAppData, MSP_DATA_EVENT, nullptr, arg);
}

MSP_ERROR_TYPE head_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    fw.doNothingOps(h);
    h->process = head_process;
    return 0;
}
const MSP_REGISTRY_ENTRY rows[] = {{"MSP.NODE.3A_BOARD_HEAD", head_init}, {nullptr, nullptr}};

// ---- the pipe -----------------------------------------------------------------------------

uint8_t active = 1;
uint32_t g_3aParam[MSP_NODE_3A_SLOTS + 1] = {0, 8, 16, 24, 32, 40, 48, 56, 0};
MSP_NODE_EXTRADATA_PARAM g_extraParam;
void* g_headCell = nullptr;
void* g_3aCell = g_3aParam;
void* g_extraCell = &g_extraParam;
PIPE_MNG_TASK_PARAMS g_headTask{0x2000, 5, &g_headCell};
PIPE_MNG_TASK_PARAMS g_3aTask{0x4000, 2, &g_3aCell};
PIPE_MNG_TASK_PARAMS g_extraTask{0x2000, 5, &g_extraCell};
extern PIPE_MNG_NODE_DESC g_head, g_3a, g_extra;
PIPE_MNG_LINK g_headIn[] = {{PIPE_MNG_PIPE_INPUT, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK g_3aIn[] = {{&g_head, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK g_extraIn[] = {{&g_3a, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_NODE_DESC* g_headNext[] = {&g_3a, nullptr};
PIPE_MNG_NODE_DESC* g_3aNext[] = {&g_extra, nullptr};
PIPE_MNG_NODE_DESC* g_noNext[] = {nullptr};
PIPE_MNG_OUTPUT g_headOut[] = {{0, 0, 0}, {0xFF, 4, 0}};
// The 3A node's port 0 goes on; its port 1 (focus finished) to the owner.
PIPE_MNG_OUTPUT g_3aOut[] = {{0, 0, 0}, {1, 0, 0x8}, {0xFF, 4, 0}};
PIPE_MNG_OUTPUT g_extraOut[] = {{0, 0, 0x40}, {0xFF, 4, 0}};
PIPE_MNG_NODE_DESC g_head{"MSP.NODE.3A_BOARD_HEAD", "Head3A", &active, &g_headTask, g_headIn, g_headNext, g_headOut, 1, 0};
PIPE_MNG_NODE_DESC g_3a{"MSP.NODE.3A", "Vid3A", &active, &g_3aTask, g_3aIn, g_3aNext, g_3aOut, 2, 0};
PIPE_MNG_NODE_DESC g_extra{"MSP.NODE.EXTRADATA", "ExtraData", &active, &g_extraTask, g_extraIn, g_noNext,
                           g_extraOut, 1, 0};

uint32_t g_left = 0;  // written by the owner callback, read by the feeding task (one CPU)

MSP_ERROR_TYPE owner(MSP_HANDLE, void*, MSP_EVENT_TYPE ev, void* p1, void*) {
    if (ev != MSP_DATA_EVENT) return 0;
    if (uintptr_t(p1) == 0x40) {
        // The frame is through: the ring records it added.
        if (HalIpipeSettingsRing* r = ring()) {
            const uint32_t k = g_frame - 1;
            if (k < kAllFrames) ctl()[kFrameBase + 3 * k + 2] = (r->writeIndex + HAL_IPIPE_RING_SIZE - g_index) % HAL_IPIPE_RING_SIZE;
            g_index = r->writeIndex;
        }
        ++g_left;
        ctl()[kLeft] = g_left;
    } else if (uintptr_t(p1) == 0x8) {
        ctl()[kFocusEvents] = ctl()[kFocusEvents] + 1;
    }
    return 0;
}

// Feeds `n` frames at the sensor's 30 frames a second, each after the
// previous one left the pipe.
void feed(MSP_HANDLE pipe, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t start = fw.time(1000);
        const uint32_t before = g_left;
        if (fw.process(pipe, &g_item, 0) != MSP_ERROR_NONE) return;
        for (int wait = 0; g_left == before && wait < 100000; ++wait) fw.taskSleep(1);
        while (fw.time(1000) < start + 33) fw.taskSleep(1);
    }
}

Cam3AManagerContext* manager() {
    auto* prov = static_cast<MSP_COMPONENT_TYPE*>(g_od.h3AProvider);
    auto* p = prov ? static_cast<MSP_3A_PRIVATE*>(prov->pCompPrivate) : nullptr;
    return p && p->hFramework ? p->hFramework->manager : nullptr;
}

// What the exposure plug-in measures with: its grid and the white-balance
// gains of its last input.
void exposure_setup(uint32_t at) {
    Cam3AManagerContext* m = manager();
    if (!m) return;
    const AeInput& in = m->exposure.input;
    const uint32_t v[6] = {in.hCount, in.vCount, in.pixelsPerPaxel, in.wbGains[0], (in.wbGains[1] + in.wbGains[2]) / 2,
                           in.wbGains[3]};
    for (uint32_t i = 0; i < 6; ++i) ctl()[at + i] = v[i];
}

// Which of the framework's families run on the stand-ins' entry sets.
uint32_t stub_families() {
    Cam3AManagerContext* m = manager();
    if (!m) return 0;
    return (m->exposure.plugin.entries.create == fw.stubAe->create ? 1u : 0u) |
           (m->balance.plugin.entries.create == fw.stubAwb->create ? 2u : 0u) |
           (m->focus.plugin.entries.create == fw.stubAf->create ? 4u : 0u);
}

static_assert(kTuning + (sizeof(AeTuning) + 3) / 4 <= kRegionWords, "the tuning fits the control page");

// Hands the exposure plug-in's tuning to the test and takes the sensor's
// start from it (the test puts it 4 EV below the tuning's target).
void start_from_the_test() {
    Cam3AManagerContext* m = manager();
    const auto* a = m ? static_cast<const AeInstance*>(m->exposure.plugin.handle) : nullptr;
    if (!a) return;
    uint32_t words[(sizeof(AeTuning) + 3) / 4] = {};
    memcpy(words, &a->tuning, sizeof a->tuning);
    for (uint32_t i = 0; i < sizeof words / 4; ++i) ctl()[kTuning + i] = words[i];
    ctl()[kTuningFromDb] = a->tuningFromDb;
    exposure_setup(kExposureStart);
    ctl()[kTuned] = 1;
    for (int wait = 0; ctl()[kStartStep] == 0 && wait < 100000; ++wait) fw.taskSleep(1);
    if (ctl()[kStartStep]) sensor_start(ctl()[kStartExposure], ctl()[kStartStep] - 1);
}

void run() {
    ctl()[kCamera] = g_cam.open();
    ctl()[kServers] = g_cam.open_tuning() ? 0 : 1;
    camera_firmware();
    camera_records();
    // The sensor's exposure delay line, as the camera provider makes it for
    // the module, and its gain steps; it streams at 10,000 us and step 0.
    const uint32_t* d = fw.imx060->delays;
    for (uint32_t i = 0; i < 4; ++i) ctl()[kDelays + i] = d[i];
    if (fw.lineCreate(&g_imx.line, 8, d[0], d[1], d[2], d[3]) != MSP_ERROR_NONE) g_imx.line = nullptr;
    g_imx.steps = SENSOR_GAIN_STEPS(fw.imx060);
    sensor_start(10000, 0);
    ctl()[kIsp] = g_isp.open(kW, kH, kAewbBytes, kAfBytes);
    g_steps = fw.gainTable(g_gains, MSP_3A_GAIN_STEPS);
    ctl()[kGainSteps] = g_steps;
    sim::camera::SceneConfig sc;
    sc.colour_temperature_k = 3200;
    sc.light_level = kLightLevel;
    sc.seed = 7;
    // The scene is large: on the heap, not on the task's stack.
    auto* scene = new sim::camera::Scene(sc);
    g_scene = scene;
    g_extraParam.nTag = 0;
    for (uint32_t& o : g_extraParam.aSlotOffset) o = 0xFFFFFFFFu;
    g_item = Item{};
    g_item.set.aEntries[0] = {UCWP_ENTRY_OWNER, &g_od};
    g_item.set.aEntries[1] = {UCWP_ENTRY_OWNER, &g_od};
    g_item.set.aEntries[2] = {UCWP_ENTRY_FRAME, &g_item.frame};
    g_item.set.aEntries[3] = {UCWP_ENTRY_BLOCK, &g_item.aewb};
    g_item.set.aEntries[4] = {UCWP_ENTRY_BLOCK, &g_item.af};
    g_item.set.aEntries[7] = {UCWP_ENTRY_BLOCK, &g_item.report};

    // The stand-in families, when the test asks for them, in place of the
    // image's plug-ins from the pipe's open on.
    const bool stubs = ctl()[kStubFamilies] == 1;
    if (stubs) *fw.hook = {fw.stubAe, fw.stubAwb, fw.stubAf, nullptr, nullptr};
    fw.setTestRows(rows);
    MSP_HANDLE pipe = nullptr;
    MSP_APPCBPARAM_TYPE cb{nullptr, owner};
    if (fw.init(&pipe, "MSP.PIPE_MNG", MSP_PROFILE_DEFAULT, &cb) != MSP_ERROR_NONE) return;
    auto* h = static_cast<MSP_COMPONENT_TYPE*>(pipe);
    PIPE_MNG_OPEN_PARAMS op{&g_head, &g_od};
    ctl()[kOpen] = h->open(pipe, &op);
    ctl()[kStart] = fw.control(pipe, PIPE_MNG_CMD_START, &g_arg);
    if (HalIpipeSettingsRing* r = ring()) g_index = r->writeIndex;
    ctl()[kFamilies] = stub_families();
    // The exposure plug-in's tuning and the test's start are the image's
    // plug-in's; the stand-ins start from the sensor's default.
    if (ctl()[kStart] == MSP_ERROR_NONE && !stubs) start_from_the_test();
    if (ctl()[kStart] == MSP_ERROR_NONE) feed(pipe, kFrames);
    if (Cam3AManagerContext* m = manager(); m && stubs) {
        if (ctl()[kFamilies] & 1u) ctl()[kStubAeFrames] = static_cast<const StubAeInstance*>(m->exposure.plugin.handle)->frames;
        if (ctl()[kFamilies] & 2u) ctl()[kStubAwbFrames] = static_cast<const StubAwbInstance*>(m->balance.plugin.handle)->frames;
    }
    exposure_setup(kExposureEnd);
    if (const IPIPE_WB_SETTINGS* wb = g_od.tIspParams.whiteBalance)
        for (int i = 0; i < 4; ++i) ctl()[kWb + i] = wb->gains ? wb->gains[i] : 0;
    if (Cam3AManagerContext* m = manager()) ctl()[kWbTemperature] = m->balance.output.temperature;
    // A focus request: command 1 with a new request number, as a new
    // configuration, in the automatic focus mode (0).
    sys()[SYS_CONFIG_3A_FOCUS_COMMAND] = 1;
    sys()[SYS_CONFIG_3A_FOCUS_MODE] = 0;
    set32(SYS_CONFIG_3A_FOCUS_REQUEST_NUMBER, 1);
    g_od.nConfigCounter = 2;
    feed(pipe, kFocusFrames);
    ctl()[kFocusStatus] = g_od.aCam2AStatus[0].af.status;
    ctl()[kStop] = fw.control(pipe, PIPE_MNG_CMD_STOP, &g_arg);
    uint32_t nonZero = 0;
    if (const auto* words = static_cast<const uint32_t*>(g_od.tStored3AContext.pBuffer))
        for (uint32_t i = 0; i < g_od.tStored3AContext.nSize / 4; ++i) nonZero += words[i] != 0;
    ctl()[kStoredWords] = nonZero;
    // The restart: the stored context comes back.
    ctl()[kRestart] = fw.control(pipe, PIPE_MNG_CMD_START, &g_arg);
    if (HalIpipeSettingsRing* r = ring()) g_index = r->writeIndex;
    if (ctl()[kRestart] == MSP_ERROR_NONE) feed(pipe, kRestartFrames);
    fw.control(pipe, PIPE_MNG_CMD_STOP, &g_arg);
    const uint32_t closed = h->close(pipe);
    ctl()[kClose] = closed << 16 | fw.deInit(pipe);
    fw.setTestRows(nullptr);
    if (stubs) *fw.hook = {};
    g_isp.close();
    if (g_imx.line) fw.lineDelete(g_imx.line);
    g_imx.line = nullptr;
    g_cam.close_tuning();
    g_cam.close();
    g_scene = nullptr;
    delete scene;
}

void three_a_main(uintptr_t, uintptr_t) {
    while (fw.lastStatus() == -1) fw.taskSleep(1);
    ctl()[kReady] = 1;
    run();
    ctl()[kDone] = 1;
}

}  // namespace

CORVAN_MODULE_START {
    corvan_module::Binder b(corvan_lookup);
    fw.taskSleep = FW_FN(b, Thalos_TaskSleep);
    fw.lastStatus = FW_FN(b, _BaseImage_lastStatus);
    fw.init = FW_FN(b, MSP_init);
    fw.deInit = FW_FN(b, MSP_deInit);
    fw.control = FW_FN(b, MSP_control);
    fw.process = FW_FN(b, MSP_process);
    fw.query = FW_FN(b, MSP_query);
    g_cam.bind(b);
    fw.time = FW_FN(b, VKMM_OSAL_GetTimeInUnits);
    fw.setTestRows = FW_FN(b, MSP_setTestRows);
    fw.doNothingOps = FW_FN(b, MSP_setDoNothingOps);
    fw.layNodes = FW_FN(b, SYS_CONFIG_LayNodes);
    fw.gainTable = FW_FN(b, IMX060_GainTenthsEv);
    fw.config = FW_FN(b, MSP_config);
    fw.unpackAewb = FW_FN(b, iss_inc_unpack_h3a_aewb);
    fw.lineCreate = FW_FN(b, sensor_statistic_data_create);
    fw.lineDelete = FW_FN(b, sensor_statistic_data_delete);
    fw.linePush = FW_FN(b, sensor_statistic_data_push);
    fw.lineReadLate = FW_FN(b, sensor_statistic_data_read_late);
    fw.lineReadEarly = FW_FN(b, sensor_statistic_data_read_early);
    fw.imx060 = b.get<const SENSOR_STATIC_INFO*>("IMX060_STATIC_INFO");
    g_isp.bind(b);
    fw.hook = b.get<Cam3AConnectHook*>("cam3a_connect_hook");
    fw.stubAe = b.get<const Cam3AExposureEntries*>("STUB_AE_ENTRIES");
    fw.stubAwb = b.get<const Cam3ABalanceEntries*>("STUB_AWB_ENTRIES");
    fw.stubAf = b.get<const Cam3AFocusEntries*>("STUB_AF_ENTRIES");
    return corvan_module::start_task(b, three_a_main, "Corvan_3APipeTestTask", 1, 0x20000);
}
