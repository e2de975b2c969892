// The 3A pipe's board test module (loaded into mediacore through the board
// option "appm3.modules"): its task installs the scripted head node as a
// test row and runs a pipe of it, "MSP.NODE.3A" and "MSP.NODE.EXTRADATA"
// on a camera's OWNER_DATA and configuration tree, one frame at a time.
// When the test asks for it, the 3A manager's stand-in families of the
// image take the plug-ins' place: the task sets the manager's connect hook
// to their entry sets before the pipe opens and clears it once it closed.
//
// The camera firmware is the board's own: "MSP.NEW_CAMERA" on socket 0 (the
// IMX060 module), whose LV8093 lens the focus plug-in moves through it.
//
// The head node plays the sensor's pixels and the ISP: per frame it renders
// the synthetic scene with the exposure and gain in effect (what the pipe
// asked through OWNER_DATA's sensor words, a gain step of the IMX060's
// table, taking effect kLatency frames after the frame that decided it; at
// the start the exposure and gain the test gives) and the lens where the
// LV8093 model has brought it, under a 3200 K lamp indoors (a quarter of the
// scene's default light), takes the sensor's black level off as the sensor
// interface's clamp does, takes the H3A AE/AWB sums of the clamped grey card
// and the AF sums of a window of the same size on the scene's focus stripes
// over the windows of the ISP settings the pipe holds, and hands them with
// the frame record and the exposure report to the 3A node. See
// three_a_pipe_control.h.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ae_fw.h"
#include "baseimage_frwkconfig.h"
#include "board_camera.h"
#include "bufmgr.h"
#include "cam3a_stub_alg.h"
#include "camera/scene.h"
#include "camera_drv.h"
#include "fw_module.h"
#include "hal_manager.h"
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
constexpr uint32_t kLatency = 5;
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
    g_od.hCameraFw = g_cam.camera;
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

// ---- the head node ------------------------------------------------------------------------------

struct Item {
    UCWP_BUFFER_SET set;
    BUFMGR_FRAME frame;
    MSP_NODE_3A_STATS_RECORD aewb, af;
    MSP_3A_EXPOSURE_REPORT report;
};
Item g_item;

struct Pending {
    uint32_t visible, exposure, step;
};
std::vector<Pending> g_sensorQueue;
Pending g_start{0, 10000, 0};  // the sensor's exposure and gain step when the pipe starts
uint32_t g_frame = 0;     // frames since the board test began
uint32_t g_index = 0;     // the ring's write index after the previous frame
std::vector<uint16_t> g_raw;
std::vector<uint8_t> g_aewbBuf, g_afBuf;
sim::camera::Scene* g_scene = nullptr;

HalIpipeSettingsRing* ring() {
    auto* prov = static_cast<MSP_COMPONENT_TYPE*>(g_od.h3AProvider);
    auto* p = prov ? static_cast<MSP_3A_PRIVATE*>(prov->pCompPrivate) : nullptr;
    return p && p->hFramework && p->hFramework->hal ? p->hFramework->hal->ipipe : nullptr;
}

uint32_t px(uint32_t x, uint32_t y) { return x < kW && y < kH ? g_raw[size_t(y) * kW + x] : 0; }

// AE/AWB: per paxel of the window the sums of each 2 x 2 cell's pixels in
// the sensor's order, cells with a pixel above the limit left out, as the
// 20-byte records the exposure and white-balance families read.
void aewb_statistics(const H3A_AEWB_SETTINGS* s) {
    const H3A_PAXEL_SETTINGS* p = s ? s->window : nullptr;
    if (!p || !p->hzCount || !p->vtCount) return;
    const uint32_t limit = s->aewbLimit, hinc = std::max<uint32_t>(p->rowIncr, 2), vinc = std::max<uint32_t>(p->lineIncr, 2);
    const size_t n = size_t(p->hzCount) * p->vtCount;
    g_aewbBuf.assign(n * 20, 0);
    for (uint32_t row = 0; row < p->vtCount; ++row)
        for (uint32_t col = 0; col < p->hzCount; ++col) {
            uint32_t sum[4] = {0, 0, 0, 0}, cells = 0;
            const uint32_t x0 = p->hzStart + col * p->width, y0 = p->vtStart + row * p->height;
            for (uint32_t dy = 0; dy < p->height; dy += vinc)
                for (uint32_t dx = 0; dx < p->width; dx += hinc) {
                    const uint32_t x = x0 + dx, y = y0 + dy;
                    const uint32_t c[4] = {px(x, y), px(x + 1, y), px(x, y + 1), px(x + 1, y + 1)};
                    if (c[0] > limit || c[1] > limit || c[2] > limit || c[3] > limit) continue;
                    for (int k = 0; k < 4; ++k) sum[k] += c[k];
                    ++cells;
                }
            uint8_t* rec = &g_aewbBuf[(size_t(row) * p->hzCount + col) * 20];
            for (int k = 0; k < 4; ++k) {
                const uint16_t v = uint16_t(std::min<uint32_t>(sum[k], 0xFFFF));
                memcpy(rec + 2 * k, &v, 2);
            }
            memcpy(rec + 16, &cells, 4);
        }
}

// AF: per paxel the green sum and the focus values of the engine's two
// filters, the sums of horizontal differences of like pixels two and four
// pixels apart, rows of 48-byte paxels padded to 32 bytes.
void af_statistics(const H3A_AF_SETTINGS* s) {
    const H3A_PAXEL_SETTINGS* p = s ? s->paxel : nullptr;
    if (!p || !p->hzCount || !p->vtCount) return;
    const uint32_t rowBytes = (uint32_t(p->hzCount) * 48 + 31) / 32 * 32;
    g_afBuf.assign(size_t(rowBytes) * p->vtCount, 0);
    const uint32_t pw = std::max<uint32_t>(p->width, 2), ph = std::max<uint32_t>(p->height, 2);
    const uint32_t linc = std::max<uint32_t>(p->lineIncr, 1);
    for (uint32_t j = 0; j < p->vtCount; ++j)
        for (uint32_t i = 0; i < p->hzCount; ++i) {
            uint64_t g = 0, f = 0, f2 = 0;
            for (uint32_t dy = 0; dy < ph; dy += linc)
                for (uint32_t dx = 4; dx < pw; ++dx) {
                    const uint32_t x = p->hzStart + i * pw + dx, y = p->vtStart + j * ph + dy;
                    if (((x ^ y) & 1u) != 0) g += px(x, y);
                    f += uint32_t(std::abs(int32_t(px(x, y)) - int32_t(px(x - 2, y))));
                    f2 += uint32_t(std::abs(int32_t(px(x, y)) - int32_t(px(x - 4, y))));
                }
            const uint32_t words[3] = {uint32_t(g), uint32_t(f), uint32_t(f2)};
            memcpy(&g_afBuf[size_t(j) * rowBytes + size_t(i) * 48], words, sizeof words);
        }
}

int32_t tenths_of(uint32_t step) { return g_steps ? g_gains[std::min(step, g_steps - 1)] : int32_t(step); }

MSP_ERROR_TYPE head_process(MSP_HANDLE h, void* arg, uint32_t) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    Item* it = static_cast<Item*>(arg);
    const uint32_t k = g_frame;
    // What the pipe asked after the previous frame, as the camera firmware
    // applies a config-6 request: it shows kLatency frames later.
    const uint32_t askedExposure = g_od.aSensorWords[0], askedStep = g_od.aSensorWords[1];
    // A request made before the first frame counts as decided by frame -1.
    if (askedExposure && (g_sensorQueue.empty() || g_sensorQueue.back().exposure != askedExposure ||
                          g_sensorQueue.back().step != askedStep))
        g_sensorQueue.push_back({k + kLatency - 1, askedExposure, askedStep});
    Pending in = g_start;
    for (const Pending& p : g_sensorQueue)
        if (p.visible <= k) in = p;
    sim::camera::SensorGeometry geo;
    geo.array_width = kArrayW;
    geo.array_height = kArrayH;
    geo.x = kWinX;
    geo.y = kWinY;
    geo.width = kW;
    geo.height = kH;
    sim::camera::Exposure e;
    e.exposure_us = in.exposure;
    e.analog_gain = std::pow(2.0, tenths_of(in.step) / 10.0);
    e.line_time_us = kLineUs;
    // The lens stands where the LV8093 has brought it.
    const auto lens = reinterpret_cast<LensFunction>(uintptr_t(ctl()[kLensFunction]));
    if (lens) e.lens = [lens](uint64_t) { return lens(); };
    // The sensor interface's black clamp, set up for the sensor.
    auto clamped = [&](const sim::camera::SensorGeometry& g) {
        g_raw = g_scene->render(g, e).pixels;
        for (uint16_t& p : g_raw) p = p > sim::camera::Scene::kBlack ? uint16_t(p - sim::camera::Scene::kBlack) : 0;
    };
    clamped(geo);
    aewb_statistics(g_od.tIspParams.aewb);
    // The focus window looks at the scene's focus stripes.
    sim::camera::SensorGeometry focus = geo;
    focus.x = kFocusX;
    focus.y = kFocusY;
    clamped(focus);
    af_statistics(g_od.tIspParams.af);
    it->aewb.pBuffer = g_aewbBuf.empty() ? nullptr : g_aewbBuf.data();
    it->af.pBuffer = g_afBuf.empty() ? nullptr : g_afBuf.data();
    // The frame's time: the board's clock, in microseconds.
    const uint64_t stamp = fw.time(1000000);
    it->frame.nTimeStamp[0] = uint32_t(stamp);
    it->frame.nTimeStamp[1] = uint32_t(stamp >> 32);
    it->frame.nXOffset = 0;
    it->frame.nYOffset = 0;
    it->frame.nValidWidth = kW;
    it->frame.nValidHeight = kH;
    it->report = {in.exposure, in.step, (k % 4095) + 1};
    volatile uint32_t* w = ctl() + kFrameBase + 3 * k;
    if (k < kAllFrames) {
        w[0] = in.exposure;
        w[1] = uint32_t(tenths_of(in.step));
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
    if (ctl()[kStartStep]) g_start = {0, ctl()[kStartExposure], ctl()[kStartStep] - 1};
}

void run() {
    ctl()[kCamera] = g_cam.open();
    ctl()[kServers] = g_cam.open_tuning() ? 0 : 1;
    camera_records();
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
    fw.hook = b.get<Cam3AConnectHook*>("cam3a_connect_hook");
    fw.stubAe = b.get<const Cam3AExposureEntries*>("STUB_AE_ENTRIES");
    fw.stubAwb = b.get<const Cam3ABalanceEntries*>("STUB_AWB_ENTRIES");
    fw.stubAf = b.get<const Cam3AFocusEntries*>("STUB_AF_ENTRIES");
    return corvan_module::start_task(b, three_a_main, "Corvan_3APipeTestTask", 1, 0x20000);
}
