// The ISP driver's board test module (loaded into mediacore through the
// board option "appm3.modules"): a firmware task that, once the image's
// framework set-up is done and the host has handed over a block with a raw
// frame and a picture, runs what a JPEG capture and then a camera start do
// to the imaging subsystem. First round: bring-up through "MSP.SYSINIT",
// the host's picture encoded through "MSP.JPEGE" on the still-image
// coprocessor, the last close (the shut-down). Second round: bring-up
// again, "MSP.DRV_ISP" started with relays for the resizer's and the H3A's
// frame ends, the AE/AWB statistics and a memory-input pipeline into NV12
// set up, one frame run (process 3) and the driver stopped; its picture
// encoded through "MSP.JPEGE", whose interrupt handlers the second set-up
// must have kept; the last close. The second round writes its picture and
// statistics a round's size further into the block. Each encode is
// followed by one of the whole picture into a buffer too small for it,
// whose end comes from the coprocessor DMA's output-limit event.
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

static_assert(kOutputLimitError == MSP_JPEGE_ERROR_OUTPUT_LIMIT, "the host reads the encoder's own code");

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
// middle, a 2 x 2 cell every eighth line and pixel: 64 cells a window, whose
// sums fit the engine's 16-bit accumulators.
H3A_PAXEL_SETTINGS aewbWindows{200, 64, 136, 64, 8, 8, 4, 8};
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

uint32_t g_jpegEvents, g_jpegError;
MSP_ERROR_TYPE on_jpeg(MSP_HANDLE, void*, MSP_EVENT_TYPE ev, void*, void* p2) {
    if (ev == MSP_DATA_EVENT) ++g_jpegEvents;
    if (ev == MSP_ERROR_EVENT) g_jpegError = uint32_t(uintptr_t(p2));
    return MSP_ERROR_NONE;
}

struct Encoded {
    uint32_t status, events, error, coded, fileSize;
};

// The top-left width x height of the round's NV12 picture through
// "MSP.JPEGE" into a JFIF file at `fileOffset` with an output buffer of
// `outBytes`, as a JPEG node does it: open, the tables from the queries,
// the header written in front of the scan, both buffers queued, start,
// both returned, EOI.
Encoded encode(uint32_t base, uint32_t width, uint32_t height, uint32_t fileOffset, uint32_t outBytes) {
    Encoded e{};
    MSP_HANDLE j = nullptr;
    MSP_APPCBPARAM_TYPE cb{nullptr, on_jpeg};
    g_jpegEvents = 0;
    g_jpegError = 0;
    e.status = fw.init(&j, "MSP.JPEGE", MSP_PROFILE_HOST, &cb);
    if (e.status) return e;
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(j);
    static MSP_JPEGE_OPEN_PARAMS op;
    op = MSP_JPEGE_OPEN_PARAMS{};
    op.ulWidth = width, op.ulHeight = height, op.ulStride = kOutWidth, op.ulInputSliceHeight = 16;
    op.ucQualityFactor = 90, op.ucInputFormat = 1, op.ucHeaderType = 1, op.ulOutputGroups = 1;
    op.ulOutputBufferSize = outBytes;
    uint32_t st = c->open(j, &op);
    static uint8_t dqt[128];
    uint32_t restart = 0;
    st |= fw.query(j, 1, dqt) | fw.query(j, 3, &restart);
    op.bRestartEnable = 1, op.ulRestartInterval = restart;
    auto* area = reinterpret_cast<uint8_t*>(uintptr_t(base + fileOffset));
    const uint32_t T = fw.headerSize(1, 0, 0, 0, 0);
    for (uint32_t i = 0; i < T; ++i) area[i] = 0;
    JPEG_JFIF_PARAMS jfif{};
    jfif.writeBackSize = T;
    st |= fw.writeHeader(area, &op, &jfif, nullptr, dqt, nullptr);
    static MSP_BUFFER_TYPE in, out;
    in = MSP_BUFFER_TYPE{};
    in.nPortIndex = 0;
    in.pBuffer[0] = reinterpret_cast<uint8_t*>(uintptr_t(base + kLumaOffset));
    in.nAllocLen[0] = kOutWidth * height;
    in.pBuffer[1] = reinterpret_cast<uint8_t*>(uintptr_t(base + kChromaOffset));
    in.nAllocLen[1] = kOutWidth * height / 2;
    out = MSP_BUFFER_TYPE{};
    out.nPortIndex = 1;
    out.pBuffer[0] = area + T;
    out.nFilledLen[0] = op.ulOutputBufferSize;
    st |= fw.process(j, &in, 0) | fw.process(j, &out, 0) | fw.control(j, 0, nullptr);
    volatile uint32_t* events = &g_jpegEvents;
    for (int i = 0; i < 100 && *events < 2; ++i) fw.taskSleep(1);
    e.events = *events;
    e.error = g_jpegError;
    if (*events >= 2) {
        e.coded = out.nAllocLen[0];
        if (out.nAllocLen[0] < op.ulOutputBufferSize) {
            fw.writeEoi(area + T + out.nAllocLen[0]);
            e.fileSize = T + out.nAllocLen[0] + 2;
        }
    }
    st |= c->close(j);
    st |= fw.deInit(j);
    e.status = st;
    return e;
}

// The quarter's encode, then the whole picture's, which ends at the output
// limit.
void encode_both(volatile uint32_t* w, uint32_t base) {
    Encoded e = encode(base, kJpegWidth, kJpegHeight, kJpegOffset, kJpegBytes - 0x1000);
    w[kJpegStatus] = e.status;
    w[kJpegEvents] = e.events;
    w[kJpegSize] = e.fileSize;
    e = encode(base, kOutWidth, kOutHeight, kLimitOffset, kLimitBytes);
    w[kLimitStatus] = e.status;
    w[kLimitEvents] = e.events;
    w[kLimitError] = e.error;
    w[kLimitCoded] = e.coded;
}

// A camera start's part: the ISP driver started, its relays registered,
// the statistics and the pipeline set up, one frame run, the driver
// stopped.
int isp_pass(volatile uint32_t* w, uint32_t block, uint32_t base) {
    MSP_HANDLE isp = nullptr;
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
    return 0;
}

// Bring-up, the round's work, shut-down at the last close.
int round(uint32_t r, uint32_t block) {
    volatile uint32_t* w = ctl() + kRound0 + kPerRound * r;
    const uint32_t base = block + r * kRoundBytes;
    MSP_HANDLE sys = nullptr;
    if (fw.init(&sys, "MSP.SYSINIT", MSP_PROFILE_DEFAULT, nullptr) != MSP_ERROR_NONE) return 1;
    auto* s = static_cast<MSP_COMPONENT_TYPE*>(sys);
    w[kOpen] = s->open(s, nullptr);
    if (r == kIspRound && isp_pass(w, block, base)) return 1;
    encode_both(w, base);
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
