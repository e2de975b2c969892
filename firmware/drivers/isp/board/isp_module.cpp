// The ISP driver's board test module (loaded into mediacore through the
// board option "appm3.modules"): a firmware task that, once the image's
// framework set-up is done and the host has handed over a block with a raw
// frame, twice brings the imaging subsystem up through "MSP.SYSINIT",
// starts "MSP.DRV_ISP", registers relays for the resizer's and the H3A's
// frame ends, sets up the AE/AWB statistics and a memory-input pipeline
// into NV12 and runs one frame (process 3), then stops and closes the
// subsystem again (the shut-down). The second round writes its picture and
// statistics a round's size further into the block. Each round then
// encodes its picture through "MSP.JPEGE" on the still-image coprocessor,
// whose interrupt handlers the second set-up must have kept.
#include "baseimage_frwkconfig.h"
#include "fw_module.h"
#include "isp_control.h"
#include "isp_drv.h"
#include "jpeg_header.h"
#include "msp_buffer.h"
#include "msp_jpege.h"
#include "thalos.h"
#include "vkmm_osal.h"

using namespace isptest;

namespace {

struct Firmware {
    decltype(&Thalos_TaskSleep) taskSleep;
    decltype(&_BaseImage_lastStatus) lastStatus;
    decltype(&MSP_init) init;
    decltype(&MSP_deInit) deInit;
    decltype(&MSP_config) config;
    decltype(&MSP_control) control;
    decltype(&MSP_process) process;
    decltype(&MSP_query) query;
    decltype(&JpegHeaderSize) headerSize;
    decltype(&VK_WriteJpegHeader) writeHeader;
    decltype(&JpegWriteEoi) writeEoi;
} fw;

volatile uint32_t* ctl() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

uint32_t g_seen[8];   // written in the relays, read after the waits

MSP_ERROR_TYPE on_event(MSP_HANDLE, void*, MSP_EVENT_TYPE ev, void* p1, void*) {
    if (ev == MSP_DATA_EVENT && uintptr_t(p1) < 8) ++g_seen[uintptr_t(p1)];
    return MSP_ERROR_NONE;
}

// The AE/AWB set-up: 8 x 4 windows of 64 x 64 pixels over the frame's
// middle, every second line and pixel pair.
H3A_PAXEL_SETTINGS aewbWindows{200, 64, 136, 64, 8, 2, 4, 2};
H3A_BLACKLINE_SETTINGS blackLine{2, 2};
H3A_AEWB_SETTINGS aewb{1, &aewbWindows, &blackLine, 0, 0, 1000, 0};
H3A_COMMON_SETTINGS common{};
// Neutral colour stages: unit white balance, identity matrix, the BT.601
// RGB-to-YUV matrix with the chroma offsets.
uint16_t wbOffsets[4] = {0, 0, 0, 0}, wbGains[4] = {512, 512, 512, 512};
IPIPE_WB_SETTINGS wb{wbOffsets, wbGains};
int16_t identity[9] = {256, 0, 0, 0, 256, 0, 0, 0, 256}, zero3[3] = {0, 0, 0};
IPIPE_MATRIX_SETTINGS matrix{identity, zero3};
int16_t yuvC[9] = {77, 150, 29, -43, -85, 128, 128, -107, -21}, yuvO[3] = {0, 128, 128};
IPIPE_RGB2YUV_SETTINGS rgb2yuv{0, 0, yuvC, yuvO};

uint32_t g_jpegEvents;
MSP_ERROR_TYPE on_jpeg(MSP_HANDLE, void*, MSP_EVENT_TYPE ev, void*, void*) {
    if (ev == MSP_DATA_EVENT) ++g_jpegEvents;
    return MSP_ERROR_NONE;
}

// The top-left quarter of the ISP's NV12 picture through "MSP.JPEGE" into a JFIF file, as a JPEG
// node does it: open, the tables from the queries, the header written in
// front of the scan, both buffers queued, start, both returned, EOI.
void encode(volatile uint32_t* w, uint32_t base) {
    MSP_HANDLE j = nullptr;
    MSP_APPCBPARAM_TYPE cb{nullptr, on_jpeg};
    g_jpegEvents = 0;
    w[kJpegStatus] = fw.init(&j, "MSP.JPEGE", MSP_PROFILE_HOST, &cb);
    if (w[kJpegStatus]) return;
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(j);
    static MSP_JPEGE_OPEN_PARAMS op;
    op = MSP_JPEGE_OPEN_PARAMS{};
    op.ulWidth = kJpegWidth, op.ulHeight = kJpegHeight, op.ulStride = kOutWidth, op.ulInputSliceHeight = 16;
    op.ucQualityFactor = 90, op.ucInputFormat = 1, op.ucHeaderType = 1, op.ulOutputGroups = 1;
    op.ulOutputBufferSize = kJpegBytes - 0x1000;
    uint32_t st = c->open(j, &op);
    static uint8_t dqt[128];
    uint32_t restart = 0;
    st |= fw.query(j, 1, dqt) | fw.query(j, 3, &restart);
    op.bRestartEnable = 1, op.ulRestartInterval = restart;
    auto* area = reinterpret_cast<uint8_t*>(uintptr_t(base + kJpegOffset));
    const uint32_t T = fw.headerSize(1, 0, 0, 0, 0);
    for (uint32_t i = 0; i < T; ++i) area[i] = 0;
    JPEG_JFIF_PARAMS jfif{};
    jfif.writeBackSize = T;
    st |= fw.writeHeader(area, &op, &jfif, nullptr, dqt, nullptr);
    static MSP_BUFFER_TYPE in, out;
    in = MSP_BUFFER_TYPE{};
    in.nPortIndex = 0;
    in.pBuffer[0] = reinterpret_cast<uint8_t*>(uintptr_t(base + kLumaOffset));
    in.nAllocLen[0] = kOutWidth * kJpegHeight;
    in.pBuffer[1] = reinterpret_cast<uint8_t*>(uintptr_t(base + kChromaOffset));
    in.nAllocLen[1] = kOutWidth * kJpegHeight / 2;
    out = MSP_BUFFER_TYPE{};
    out.nPortIndex = 1;
    out.pBuffer[0] = area + T;
    out.nFilledLen[0] = op.ulOutputBufferSize;
    st |= fw.process(j, &in, 0) | fw.process(j, &out, 0) | fw.control(j, 0, nullptr);
    volatile uint32_t* events = &g_jpegEvents;
    for (int i = 0; i < 100 && *events < 2; ++i) fw.taskSleep(1);
    w[kJpegEvents] = *events;
    if (*events >= 2 && out.nAllocLen[0] < op.ulOutputBufferSize) {
        fw.writeEoi(area + T + out.nAllocLen[0]);
        w[kJpegSize] = T + out.nAllocLen[0] + 2;
    }
    st |= c->close(j);
    st |= fw.deInit(j);
    w[kJpegStatus] = st;
}

int round(uint32_t r, uint32_t block) {
    volatile uint32_t* w = ctl() + kRound0 + kPerRound * r;
    const uint32_t base = block + r * kRoundBytes;
    MSP_HANDLE sys = nullptr, isp = nullptr;
    if (fw.init(&sys, "MSP.SYSINIT", MSP_PROFILE_DEFAULT, nullptr) != MSP_ERROR_NONE) return 1;
    auto* s = static_cast<MSP_COMPONENT_TYPE*>(sys);
    w[kOpen] = s->open(s, nullptr);
    MSP_APPCBPARAM_TYPE cb{nullptr, on_event};
    if (fw.init(&isp, "MSP.DRV_ISP", MSP_PROFILE_REMOTE, &cb) != MSP_ERROR_NONE) return 1;
    w[kStart] = fw.control(isp, 0, nullptr);
    for (uint32_t& e : g_seen) e = 0;
    ISP_CFG_HANDLER resizerDone{0, 0, 1}, h3aDone{2, 0, 2};
    ISP_CFG_EVENT on0{0, 1}, on2{2, 1};
    w[kRelays] = fw.config(isp, 2, &resizerDone) | fw.config(isp, 2, &h3aDone) | fw.config(isp, 0, &on0) |
                 fw.config(isp, 0, &on2);
    static ISP_SETTINGS settings;
    settings = ISP_SETTINGS{};
    settings.h3aMask = 1 | 4;
    settings.aewb = &aewb;
    settings.common = &common;
    ISP_CFG_H3A h3a{&settings, base + kAewbOffset, base + kAfOffset};
    w[kH3a] = fw.config(isp, 5, &h3a);
    settings.ipipeMask = (1u << 13) | (1u << 9) | (1u << 8);
    settings.whiteBalance = &wb;
    settings.matrix1 = &matrix;
    settings.rgb2yuv = &rgb2yuv;
    static ISP_PIPE_REQUEST req;
    req = ISP_PIPE_REQUEST{};
    req.inPitch = kWidth, req.inWidth = kWidth, req.inHeight = kHeight;  // pixels: 16-bit samples, lines 2 x kWidth bytes apart
    req.zoomH = req.zoomV = 0x10000;
    req.clockScale = 1000;
    req.memInput = 1;
    req.aFormat = 2, req.aWidth = kOutWidth, req.aHeight = kOutHeight, req.aPitch = kOutWidth,
    req.aChromaPitch = kOutWidth;
    req.settings = &settings;
    ISP_PIPE_REQUEST* pr = &req;
    w[kPipe] = fw.config(isp, 11, &pr);
    static ISP_FRAME_REQUEST frame;
    frame = ISP_FRAME_REQUEST{block + kRawOffset, base + kLumaOffset, 0, base + kChromaOffset, 0, 1, 0};
    ISP_PROCESS_REQUEST run{3, &frame};
    ISP_PROCESS_REQUEST aewbOn{0, nullptr};
    fw.process(isp, &aewbOn, 0);
    w[kProcess] = fw.process(isp, &run, 0);
    // The frame ends in board time: up to a second.
    volatile uint32_t* seen = g_seen;
    for (int i = 0; i < 100 && (seen[0] == 0 || seen[2] == 0); ++i) fw.taskSleep(1);
    w[kResizerDone] = seen[0];
    w[kH3aDone] = seen[2];
    ISP_PROCESS_REQUEST stop{2, nullptr};
    w[kStop] = fw.process(isp, &stop, 0) | fw.control(isp, 4, nullptr) | fw.deInit(isp);
    encode(w, base);
    w[kClose] = s->close(s);
    fw.deInit(sys);
    return 0;
}

void isp_main(uintptr_t, uintptr_t) {
    while (fw.lastStatus() == -1) fw.taskSleep(1);
    ctl()[kReady] = 1;
    while (ctl()[kBlock] == 0) fw.taskSleep(1);
    for (uint32_t r = 0; r < kNumRounds; ++r)
        if (round(r, ctl()[kBlock])) break;
    ctl()[kDone] = 1;
}

}  // namespace

CORVAN_MODULE_START {
    corvan_module::Binder b(corvan_lookup);
    fw.taskSleep = FW_FN(b, Thalos_TaskSleep);
    fw.lastStatus = FW_FN(b, _BaseImage_lastStatus);
    fw.init = FW_FN(b, MSP_init);
    fw.deInit = FW_FN(b, MSP_deInit);
    fw.config = FW_FN(b, MSP_config);
    fw.control = FW_FN(b, MSP_control);
    fw.process = FW_FN(b, MSP_process);
    fw.query = FW_FN(b, MSP_query);
    fw.headerSize = FW_FN(b, JpegHeaderSize);
    fw.writeHeader = FW_FN(b, VK_WriteJpegHeader);
    fw.writeEoi = FW_FN(b, JpegWriteEoi);
    return corvan_module::start_task(b, isp_main, "Corvan_IspTestTask", 5, 16384);
}
