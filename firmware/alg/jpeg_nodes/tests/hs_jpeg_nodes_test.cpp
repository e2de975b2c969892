// The high-speed JPEG nodes on the coprocessor and circular-buffer models:
// the circular buffer set up as the raw-to-YUV stage sets it up, the
// model's writer putting a picture into it window by window over the
// pass's board time while "MSP.NODE.HS_JPGE" codes the windows; then
// "MSP.NODE.HS_JPGE_THUMB" writes the header with its thumbnail and
// "MSP.NODE.HS_REARRANGE" runs the copy list of a turned picture. The
// files are judged by libjpeg-turbo (the ARM library, djpeg) and exiftool
// against the source picture; frames the node cannot finish must still
// hand every window back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include <unistd.h>

#include "cbuff_iss_jpege.h"
#include "conf_mng.h"
#include "fw_test.h"
#include "hs_jpeg_nodes.h"
#include "iss_inc.h"
#include "msp_hs_capture.h"
#include "msp_hs_rawtoyuv.h"
#include "jpege_node.h"
#include "msp_pipe_mngr.h"
#include "hs_config_tree.h"
#include "node_rig.h"
#include "on_board.h"
#include "omx_iss_cam_usecase.h"
#include "soc/imaging.h"
#include "sys_config.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

using namespace hs_rig;

using namespace rig;
using jpege_test::Picture;

// The high-speed pipe's slot maps: "CapHS_RawToJPG" (the JPEG node takes
// entries 1 to 11), "CapHS_JPG_Thumb" and "CapHS_Rearrenge".
const uint32_t kRawToJpgMap[12] = {0x202, 0, 0x8, 0x18, 0x20, 0x28, 0x30, 0x38, 0x40, 0x60, 0x68, 0x78};
const uint32_t kJpgThumbMap[6] = {0, 0x8, 0x48, 0x38, 0x78, 0x80};
const uint32_t kRearrangeMap[2] = {0x38, 0x78};
constexpr uint32_t kYuvSlot = 0x20, kResultSlot = 0x38, kOutSlot = 0x40, kThumbSlot = 0x48, k3ASlot = 0x80;

bool has(const std::string& console, const std::string& text) { return console.find(text) != std::string::npos; }

// "MSP.JPEGE" with faults put in: the n-th open refused (of any node's
// instance, from 0), the n-th slice refused, slices swallowed (never given
// back).
struct EncoderFaults {
    int refuseOpen = -1;
    int opens = 0;
    int refuseSlice = -1;
    bool swallowSlices = false;
    int slices = 0;
} faults;
MSP_ERROR_TYPE (*realProcess)(MSP_HANDLE, void*, uint32_t) = nullptr;
MSP_ERROR_TYPE (*realOpen)(MSP_HANDLE, void*) = nullptr;
MSP_ERROR_TYPE faulty_open(MSP_HANDLE h, void* prm) {
    if (faults.opens++ == faults.refuseOpen) return MSP_ERROR_FAIL;
    return realOpen(h, prm);
}
MSP_ERROR_TYPE faulty_process(MSP_HANDLE h, void* arg, uint32_t further) {
    auto* d = static_cast<MSP_BUFFER_TYPE*>(arg);
    if (d && d->nPortIndex == 0) {
        const int k = faults.slices++;
        if (k == faults.refuseSlice) return MSP_ERROR_FAIL;
        if (faults.swallowSlices) return MSP_ERROR_NONE;
    }
    return realProcess(h, arg, further);
}
MSP_ERROR_TYPE faulty_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile) {
    const MSP_ERROR_TYPE st = MSP_JPEGE_init(h, profile);
    realProcess = h->process;
    realOpen = h->open;
    h->process = faulty_process;
    h->open = faulty_open;
    return st;
}
const MSP_REGISTRY_ENTRY kFaultyEncoder[] = {{"MSP.JPEGE", faulty_init}, {nullptr, nullptr}};

// One burst frame.
struct Burst {
    uint32_t w = 640, h = 480;
    uint8_t format = 2;        // 2 NV12, 13 CbYCrY
    uint8_t rotation = 0;      // the configuration's rotation byte
    uint32_t windowLines = 0;  // 0: the slice height the node needs
    uint32_t maxSize = 0x200000;
    uint8_t exif = 1;
    bool thumb = true;
    uint32_t frames = 1;       // frames through the same nodes
    bool rearrange = true;
    bool notice = false;       // the configuration notice before the frames
};
struct FrameOut {
    MSP_ERROR_TYPE main = 99, thumb = 99;
    int mainData = 0, mainErrors = 0, thumbData = 0;
    uint32_t xOffset = 0, width = 0;          // after the main node
    uint32_t fileOffset = 0, fileLength = 0;  // after the thumbnail node
    uint32_t refCount = 0, secondScan = 0, mcuTable = 0, tablesAfter = 1;
    bool resultFilled = false;
    uint32_t sliceHeight = 0, sliceCount = 0, mcus = 0;
    std::vector<uint8_t> file;
    unsigned held1 = 0, held2 = 0;
    uint64_t ready = 0, releases = 0;
};
struct BurstOut {
    std::vector<FrameOut> frames;
    std::vector<std::string> faults;
    uint32_t aborted = 0, timeouts = 0;
    // with the notice: the nodes' statuses, the thumbnail node's with a
    // generation 0, and the thumbnail port's size after it
    MSP_ERROR_TYPE noticeMain = 99, noticeThumb = 99, noticeZero = 99;
    uint32_t thumbPortW = 0, thumbPortH = 0;
};

// The picture in the frame's lines as the ISP writes them: NV12 luma then
// chroma pairs, or packed Cb Y0 Cr Y1, `stride` bytes a line.
std::vector<uint8_t> lines_of(const Picture& pic, uint8_t format, uint32_t stride, bool chroma) {
    std::vector<uint8_t> v;
    if (format == 2 && !chroma) {
        v.assign(size_t(stride) * pic.h, 0x10);
        for (uint32_t y = 0; y < pic.h; ++y) memcpy(&v[size_t(y) * stride], &pic.y[size_t(y) * pic.w], pic.w);
    } else if (format == 2) {
        v.assign(size_t(stride) * pic.h / 2, 0x80);
        for (uint32_t y = 0; y < pic.h / 2; ++y)
            for (uint32_t x = 0; x < pic.cw; ++x) {
                v[size_t(y) * stride + 2 * x] = pic.cb[y * pic.cw + x];
                v[size_t(y) * stride + 2 * x + 1] = pic.cr[y * pic.cw + x];
            }
    } else {
        v.assign(size_t(stride) * pic.h, 0x80);
        for (uint32_t y = 0; y < pic.h; ++y)
            for (uint32_t x = 0; x < pic.w; x += 2) {
                uint8_t* q = &v[size_t(y) * stride + 2 * x];
                q[0] = pic.cb[y * pic.cw + x / 2], q[1] = pic.y[y * pic.w + x], q[2] = pic.cr[y * pic.cw + x / 2],
                q[3] = pic.y[y * pic.w + x + 1];
            }
    }
    return v;
}

MSP_ERROR_TYPE on_event(MSP_HANDLE, void* app, MSP_EVENT_TYPE e, void*, void*) {
    static_cast<std::vector<int>*>(app)->push_back(int(e));
    return 0;
}
int count(const std::vector<int>& ev, int e) { return int(std::count(ev.begin(), ev.end(), e)); }

// The burst through the nodes, as the pipe drives them: per frame the
// raw-to-YUV stage's part (the frame laid onto the windows, the contexts
// started, the ISP writing), then the JPEG node's config and process, the
// thumbnail node's and the rearrangement node's process.
BurstOut burst(OnBoard& o, const Burst& c, const Picture& pic, const Picture& tpic) {
    BurstOut res;
    CBUFF_ISS_JPEGE_Prepare();
    const uint32_t args[2] = {CBUFF_ISS_JPEGE_RING_BASE, CBUFF_ISS_JPEGE_RING_SIZE};
    CBUFF_ISS_JPEGE_OBJ* cb = CBUFF_ISS_JPEGE_Create(args);
    if (!cb) return res;
    Rig r;
    Settings s;
    s.width = c.w, s.height = c.h, s.maxSize = c.maxSize, s.exif = c.exif, s.rotation = c.rotation;
    s.thumbFormat = c.thumb ? 24 : 0;
    r.apply(s);
    r.use_owner_data();
    // The pipe's node context: its first word the use case's start record.
    MSP_NODE_CONTEXT ctx{};
    ctx.pArg = r.pStart;
    std::vector<int> mainEv, thumbEv, rEv;
    MSP_APPCBPARAM_TYPE mcb{&mainEv, on_event}, tcb{&thumbEv, on_event}, rcb{&rEv, on_event};
    MSP_HANDLE hm = nullptr, ht = nullptr, hr = nullptr;
    if (MSP_init(&hm, "MSP.NODE.HS_JPGE", MSP_PROFILE_REMOTE, &mcb) || MSP_init(&ht, "MSP.NODE.HS_JPGE_THUMB", MSP_PROFILE_REMOTE, &tcb) ||
        MSP_init(&hr, "MSP.NODE.HS_REARRANGE", MSP_PROFILE_REMOTE, &rcb))
        return res;
    auto comp = [](MSP_HANDLE h) { return static_cast<MSP_COMPONENT_TYPE*>(h); };
    PIPE_NODE_OPEN_PARAMS om{nullptr, kRawToJpgMap}, ot{nullptr, kJpgThumbMap};
    MSP_NODE_CONTEXT orr{};
    orr.pNodeParam = const_cast<uint32_t*>(kRearrangeMap);
    comp(hm)->open(hm, &om);
    comp(ht)->open(ht, &ot);
    comp(hr)->open(hr, &orr);
    MSP_control(hm, 0, &ctx);
    MSP_control(ht, 0, &ctx);
    auto* mp = static_cast<MSP_NODE_HS_JPGE_PRIVATE*>(comp(hm)->pCompPrivate);
    if (c.notice) {
        JPEG_NODE_SYSCONFIG_NOTICE n{1, r.root()}, zero{0, r.root()};
        res.noticeMain = MSP_control(hm, 5, &n);
        res.noticeThumb = MSP_control(ht, 5, &n);
        res.noticeZero = MSP_control(ht, 5, &zero);
        memcpy(&res.thumbPortW, r.sys() + SYS_CONFIG_PORT3_WIDTH, 4);
        memcpy(&res.thumbPortH, r.sys() + SYS_CONFIG_PORT3_HEIGHT, 4);
    }
    const bool rotated = c.rotation & 4;
    const uint32_t sliceLines = rotated || c.format == 2 ? 16 : 8;
    for (uint32_t k = 0; k < c.frames; ++k) {
        FrameOut f;
        // The raw-to-YUV stage's part.
        const uint32_t lines = k == 0 && c.windowLines ? c.windowLines : sliceLines;
        r.w(HS_JPEG_CFG_WINDOW_LINES, lines);
        r.w(HS_JPEG_CFG_CBUFF_HANDLE, uint32_t(uintptr_t(cb)));
        BUFMGR_FRAME y{};
        y.nRefCount = 65535;
        y.eFormat = c.format;
        y.nWidth = y.nValidWidth = c.w;
        y.nHeight = y.nValidHeight = c.h;
        y.nStride = c.format == 2 ? (c.w + 31) & ~31u : (2 * c.w + 31) & ~31u;
        y.nAllocWidth = c.format == 2 ? y.nStride : y.nStride / 2;
        y.nAlign = 128;
        y.pPlane[0] = reinterpret_cast<uint8_t*>(uintptr_t(CBUFF_ISS_JPEGE_FRAME_BASE));
        y.nTimeStamp[0] = 1000 + k;
        if (CBUFF_ISS_JPEGE_ConfigureFrame(cb, &y, lines) != 0) break;
        auto* yuv = static_cast<BUFMGR_FRAME*>(VKMM_OSAL_Malloc(sizeof(BUFMGR_FRAME), 1, 8, 0, nullptr));
        *yuv = y;
        r.put(kYuvSlot, yuv);
        BUFMGR_FRAME* out = output(r, c.maxSize);
        r.put(kOutSlot, out);
        r.put(kResultSlot, nullptr);
        // (the thumbnail's frame padded to 16 lines, as the node's notice asks)
        if (c.thumb) r.put(kThumbSlot, frame(r, 2, tpic.w, (tpic.h + 15) & ~15u, &tpic));
        r.put(k3ASlot, &r.result, 2);
        f.main = comp(hm)->config(hm, 0, r.set);
        CBUFF_ISS_JPEGE_Enable(cb);
        const uint64_t before1 = o.cbuff().cbuff_stats(1).releases;
        const bool nv12 = c.format == 2;
        o.cbuff().write_frame(CBUFF_ISS_JPEGE_FRAME_BASE, lines_of(pic, c.format, y.nStride, false), 20000000);
        if (nv12)
            o.cbuff().write_frame(uint32_t(uintptr_t(y.pPlane[1])), lines_of(pic, c.format, y.nStride, true), 20000000);
        const size_t mainBefore = mainEv.size();
        if (f.main == 0) f.main = comp(hm)->process(hm, r.set, 0);
        f.mainData = count(std::vector<int>(mainEv.begin() + long(mainBefore), mainEv.end()), MSP_DATA_EVENT);
        f.mainErrors = count(std::vector<int>(mainEv.begin() + long(mainBefore), mainEv.end()), MSP_ERROR_EVENT);
        // The stage ends its pass: the writer done, the contexts off.
        while (o.cbuff().writer_busy()) Thalos_TaskSleep(1);
        CBUFF_ISS_JPEGE_Disable(cb);
        f.held1 = o.cbuff().held_windows(1);
        f.held2 = o.cbuff().held_windows(2);
        f.ready = o.cbuff().cbuff_stats(1).windows_ready;
        f.releases = o.cbuff().cbuff_stats(1).releases - before1;
        f.sliceHeight = mp->pOpen->ulInputSliceHeight;
        f.sliceCount = mp->nSliceCount;
        f.mcus = mp->nJpgMBs;
        f.resultFilled = r.at(kResultSlot) == out;
        f.xOffset = out->nXOffset;
        f.width = out->nValidWidth;
        f.refCount = out->nRefCount;
        f.secondScan = out->h2D[0];
        f.mcuTable = out->h2D[1];
        if (f.resultFilled) {
            const size_t thumbBefore = thumbEv.size();
            f.thumb = comp(ht)->config(ht, 0, r.set);
            if (f.thumb == 0) f.thumb = comp(ht)->process(ht, r.set, 0);
            f.thumbData = count(std::vector<int>(thumbEv.begin() + long(thumbBefore), thumbEv.end()), MSP_DATA_EVENT);
            if (c.rearrange) comp(hr)->process(hr, r.set, 0);
            f.tablesAfter = uint32_t(uintptr_t(out->pPlane[1]));
            f.fileOffset = out->nXOffset;
            f.fileLength = out->nValidWidth;
            if (f.fileLength) f.file.assign(out->pPlane[0] + f.fileOffset, out->pPlane[0] + f.fileOffset + f.fileLength);
        }
        if (auto* t = static_cast<BUFMGR_FRAME*>(r.at(kThumbSlot))) {
            BufMgr_ReleaseFrame(t, &r.alloc);
            VKMM_OSAL_Free(t);
            r.put(kThumbSlot, nullptr);
        }
        if (!c.rearrange && out->nMetaData[0]) {
            VKMM_OSAL_Free(reinterpret_cast<void*>(uintptr_t(out->nMetaData[0])));
            VKMM_OSAL_Free(reinterpret_cast<void*>(uintptr_t(out->nMetaData[1])));
        }
        BufMgr_ReleaseFrame(out, &r.alloc);
        VKMM_OSAL_Free(out);
        VKMM_OSAL_Free(yuv);
        res.frames.push_back(std::move(f));
    }
    res.aborted = mp->nAborted;
    res.timeouts = mp->nTimeouts;
    MSP_control(hm, 4, &ctx);
    MSP_control(ht, 4, &ctx);
    for (MSP_HANDLE h : {hm, ht, hr}) {
        comp(h)->close(h);
        MSP_deInit(h);
    }
    CBUFF_ISS_JPEGE_Release(&cb);
    res.faults = o.cbuff().faults();
    return res;
}

void expect_close(const std::vector<uint8_t>& file, const Picture& want, bool chroma, const std::string& what) {
    jpege_test::Decoded d = jpege_test::decode(file);
    ASSERT_TRUE(d.ok) << what << ": " << d.message;
    EXPECT_EQ(d.warnings, 0) << what << ": " << d.message;
    ASSERT_EQ(d.pic.w, want.w) << what;
    ASSERT_EQ(d.pic.h, want.h) << what;
    EXPECT_GE(jpege_test::psnr(d.pic.y, want.y), 35.0) << what;
    if (chroma) {
        EXPECT_GE(jpege_test::psnr(d.pic.cb, want.cb), 35.0) << what;
        EXPECT_GE(jpege_test::psnr(d.pic.cr, want.cr), 35.0) << what;
    }
}

// ---- frames that come out --------------------------------------------------------------

// Slice heights, slice and MCU counts and the reserved header of pictures
// that code; each file decodes close to its source (turned pictures
// through the rearrangement's copy list), and every window went back.
TEST(HsJpegNodes, BurstFramesDecodeCloseToTheSource) {
    struct Case {
        const char* what;
        Burst b;
        uint32_t slice, slices, mcus;
        int degrees;
    };
    Burst big;
    big.w = 3264, big.h = 2448, big.maxSize = 0x400000;
    Burst turned;
    turned.format = 13, turned.rotation = 4;
    Burst turnedNv12;
    turnedNv12.rotation = 4, turnedNv12.w = 320, turnedNv12.h = 240;
    Burst jfif;
    jfif.exif = 0, jfif.thumb = false;
    Burst packed;
    packed.format = 13, packed.w = 320, packed.h = 240;
    Burst noticed;
    noticed.notice = true;
    const Case cases[] = {
        {"4:2:0 3264 x 2448, EXIF with thumbnail", big, 16, 153, 204 * 153, 0},
        {"4:2:2 turned by 90 degrees", turned, 16, 30, JpegCountMcus(2, 480, 640), 90},
        {"4:2:0 turned by 90 degrees", turnedNv12, 16, 15, JpegCountMcus(1, 240, 320), 90},
        {"4:2:2 upright: 8-line slices", packed, 8, 30, JpegCountMcus(2, 320, 240), 0},
        {"JFIF without thumbnail", jfif, 16, 30, 40 * 30, 0},
        {"EXIF with thumbnail after the configuration notice", noticed, 16, 30, 40 * 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OnBoard o;
        Picture pic = jpege_test::make_picture(c.b.w, c.b.h, c.b.format == 2 ? 0 : 1);
        Picture tpic = jpege_test::make_picture(160, 120, 0);
        BurstOut res;
        ASSERT_TRUE(o.run([&] { res = burst(o, c.b, pic, tpic); })) << o.b.console();
        ASSERT_EQ(res.frames.size(), 1u) << o.b.console();
        const FrameOut& f = res.frames[0];
        EXPECT_TRUE(res.faults.empty()) << res.faults[0];
        if (c.b.notice) {
            // The thumbnail port padded to whole 16-line blocks; the
            // thumbnail still coded at the asked 160 x 120 (below).
            EXPECT_EQ(res.noticeMain, 0u);
            EXPECT_EQ(res.noticeThumb, 0u);
            EXPECT_EQ(res.noticeZero, uint32_t(MSP_ERROR_FAIL));
            EXPECT_EQ(res.thumbPortW, 160u);
            EXPECT_EQ(res.thumbPortH, 128u);
        }
        ASSERT_EQ(f.main, 0u) << o.b.console();
        EXPECT_EQ(f.mainData, 1);
        EXPECT_EQ(f.mainErrors, 0);
        EXPECT_EQ(f.sliceHeight, c.slice);
        EXPECT_EQ(f.sliceCount, c.slices);
        EXPECT_EQ(f.mcus, c.mcus);
        EXPECT_EQ(f.held1, 0u);
        EXPECT_EQ(f.held2, 0u);
        EXPECT_EQ(f.releases, (c.b.h + c.slice - 1) / c.slice) << "every window handed back once";
        ASSERT_TRUE(f.resultFilled);
        // The reserved area: 0x10000 with a thumbnail, 0xC00 without.
        EXPECT_EQ(f.xOffset, c.b.thumb ? 0x10000u : 0xC00u);
        const bool rotated = c.degrees != 0;
        EXPECT_EQ(f.refCount == 0xFFFF, rotated);
        EXPECT_EQ(f.secondScan != 0, rotated);
        EXPECT_EQ(f.mcuTable != 0, rotated);
        ASSERT_EQ(f.thumb, 0u) << o.b.console();
        EXPECT_EQ(f.thumbData, 1);
        EXPECT_EQ(f.tablesAfter, 0u);
        const uint32_t header = f.xOffset - f.fileOffset;
        EXPECT_EQ(f.fileLength, f.width + header);
        ASSERT_FALSE(f.file.empty());
        const Picture want = rotated ? jpege_test::rotate(pic, c.degrees) : pic;
        // (a turned 4:2:2 picture's chroma is subsampled along the other axis)
        expect_close(f.file, want, !(rotated && c.b.format == 13), c.what);
        const std::string path = write_tmp(f.file, "hs");
        EXPECT_EQ(run("djpeg -outfile /dev/null " + path + " 2>&1"), "") << "djpeg without a word";
        if (c.b.thumb) {
            // The thumbnail's own file in the EXIF header, its size class
            // giving the header: x offset 0x10000 - JpegHeaderSize(2, 1, s).
            const std::string len = tag(path, "ThumbnailLength");
            ASSERT_FALSE(len.empty()) << "no thumbnail in the EXIF header\n" << o.b.console();
            const uint32_t s = uint32_t(std::stoul(len));
            EXPECT_EQ(header, JpegHeaderSize(2, 1, s, 0, 0)) << s;
            const std::string thumb = path + ".thumb.jpg";
            run("exiftool -b -ThumbnailImage " + path + " > " + thumb);
            EXPECT_EQ(run("djpeg -outfile /dev/null " + thumb + " 2>&1"), "");
            // (turned with the picture)
            const std::string dims = rotated ? "120x160" : "160x120";
            EXPECT_NE(run("file " + thumb).find(dims), std::string::npos) << run("file " + thumb);
            unlink(thumb.c_str());
        } else {
            EXPECT_EQ(header, 0xC00u);
            EXPECT_EQ(f.fileOffset, 0u) << "the header flush against the scan data";
            EXPECT_EQ(tag(path, "ThumbnailLength"), "");
        }
        unlink(path.c_str());
    }
}

// The header class of a 0x3000-byte EXIF thumbnail, where the thumbnail
// node writes it: 0x4800 bytes from 0x10000 - 0x4800.
TEST(HsJpegNodes, ExifHeaderClassOfAThumbnail) {
    EXPECT_EQ(JpegHeaderSize(2, 1, 0x3000, 0, 0), 0x4800u);
    EXPECT_EQ(0x10000u - JpegHeaderSize(2, 1, 0x3000, 0, 0), 0xB800u);
    EXPECT_EQ(JpegHeaderSize(1, 1, 0xF000, 0, 0), 0x10000u) << "the main node's reservation with a thumbnail";
}

// The end of a turned picture's MCU chain: the entry reached after
// count - 1 links, or an end link met before.
TEST(HsJpegNodes, McuChainEnd) {
    alignas(16) uint32_t t[5][4] = {};
    for (int k = 0; k < 4; ++k) t[k][0] = uint32_t(uintptr_t(t[k + 1])) | 1u;
    t[4][0] = 0x12345678;
    MSP_NODE_HS_JPGE_EndMcuChain(&t[0][0], 3);
    EXPECT_EQ(t[2][0], 0xFFFFFFFCu);
    EXPECT_EQ(t[1][0], uint32_t(uintptr_t(t[2])) | 1u);
    t[2][0] = 0xFFFFFFFCu;
    MSP_NODE_HS_JPGE_EndMcuChain(&t[0][0], 5);
    EXPECT_EQ(t[2][0], 0xFFFFFFFCu) << "an end link already there is not followed";
    EXPECT_EQ(t[3][0], uint32_t(uintptr_t(t[4])) | 1u);
}

// ---- frames the node cannot finish -------------------------------------------------------

// Each fault ends the frame without a stall: every window of the frame is
// handed back, and the frame after it is served.
TEST(HsJpegNodes, FaultsDrainTheWindowsAndTheNextFrameIsServed) {
    struct Case {
        const char* what;
        Burst b;
        EncoderFaults enc;
        const char* trace;
        MSP_ERROR_TYPE status;
        int errors, data;
        uint32_t width, xOffset;  // of the first frame (after the main node)
        uint32_t fileLength;      // after the thumbnail node
        bool nextCodes;
    };
    Burst eight;
    eight.windowLines = 8, eight.frames = 2;
    Burst two;
    two.frames = 2;
    Burst small;
    small.maxSize = 0x8000;
    Burst smallNoThumb;
    smallNoThumb.maxSize = 0x800, smallNoThumb.thumb = false, smallNoThumb.exif = 0;
    EncoderFaults none, failOpen, refuse, swallow;
    failOpen.refuseOpen = 0;  // the main node's, of the first frame
    refuse.refuseSlice = 3;
    swallow.swallowSlices = true;
    const Case cases[] = {
        {"window height 8 against slice height 16", eight, none,
         "HS_JPGE_INC: TLS_ASSERT(pJpgPrms->ulInputSliceHeight == pSysCfg->Common.CBuff.CtxLuma.nWindowSizeInRows)", 2, 1,
         0, 0, 0, 0, true},
        {"the encoder refuses slice 3", two, refuse, "HS_JPGE_INC: TLS_ASSERT(MSP_ERROR_NONE == eMSP)", 2, 1, 0, 0, 0, 0,
         true},
        {"the encoder never gives a slice back", two, swallow, "not consumed in 1000 ms", 2, 1, 0, 0, 0, 0, false},
        {"an encoder that cannot open", two, failOpen, "JPEG Open error", 0, 0, 1, 2, 0x10000, 0, true},
        {"a maximum below the reserved header (with thumbnail)", small, none, "JPEG encoder main size exceed Max size", 0,
         0, 1, 0, 0, 0, false},
        {"a maximum below the reserved header (no thumbnail)", smallNoThumb, none,
         "JPEG encoder main size exceed Max size", 0, 0, 1, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OnBoard o;
        faults = c.enc;
        MSP_setTestRows(kFaultyEncoder);
        Picture pic = jpege_test::make_picture(c.b.w, c.b.h, 0);
        Picture tpic = jpege_test::make_picture(160, 120, 0);
        BurstOut res;
        const bool ran = o.run([&] { res = burst(o, c.b, pic, tpic); });
        MSP_setTestRows(nullptr);
        ASSERT_TRUE(ran) << o.b.console();
        ASSERT_EQ(res.frames.size(), c.b.frames) << o.b.console();
        EXPECT_TRUE(res.faults.empty()) << res.faults[0];
        const FrameOut& f = res.frames[0];
        EXPECT_TRUE(has(o.b.console(), c.trace)) << o.b.console();
        EXPECT_EQ(f.main, c.status) << o.b.console();
        EXPECT_EQ(f.mainErrors, c.errors);
        EXPECT_EQ(f.mainData, c.data);
        EXPECT_EQ(f.held1, 0u) << "no window left held";
        EXPECT_EQ(f.held2, 0u);
        const uint32_t lines = c.b.windowLines ? c.b.windowLines : 16;
        EXPECT_EQ(f.releases, (c.b.h + lines - 1) / lines) << "every window of the frame handed back";
        EXPECT_EQ(f.resultFilled, c.data == 1);
        if (c.data) {
            EXPECT_EQ(f.width, c.width);
            EXPECT_EQ(f.xOffset, c.xOffset);
            EXPECT_EQ(f.fileLength, c.fileLength) << "no file";
            EXPECT_EQ(f.thumbData, 1) << "the frame goes on";
        }
        if (c.nextCodes) {
            // The node serves the next frame as usual.
            ASSERT_EQ(res.frames[1].main, 0u) << o.b.console();
            EXPECT_EQ(res.frames[1].mainData, 1);
            EXPECT_EQ(res.frames[1].held1, 0u);
            expect_close(res.frames[1].file, pic, true, "the next frame");
        }
    }
}

// A configuration notice: through the compound raw-to-JPEG node the
// raw-to-YUV stage names its circular buffer and an NV12 picture first, so
// the JPEG node asks for 16-line windows whatever the port asked; the JPEG
// node alone asks 8 lines for an upright 4:2:2 picture and 16 for a turned
// one, once per generation.
TEST(HsJpegNodes, ConfigurationNoticeGivesTheWindowHeight) {
    struct Case {
        const char* name;
        const char* node;
        uint8_t format, rotation;
        uint32_t lines, format2;
        bool cbuff;
    };
    const Case cases[] = {
        {"compound, 4:2:2 asked", "MSP.NODE.HS_RAWTOJPG", 13, 0, 16, 2, true},
        {"JPEG node, 4:2:2 upright", "MSP.NODE.HS_JPGE", 13, 0, 8, 13, false},
        {"JPEG node, 4:2:2 turned", "MSP.NODE.HS_JPGE", 13, 4, 16, 13, false},
        {"JPEG node, NV12", "MSP.NODE.HS_JPGE", 2, 0, 16, 2, false},
    };
    for (const Case& c : cases) {
        struct Got {
            uint32_t st[2] = {9, 9}, lines = 0, again = 7, cbuff = 0, format = 0, leafA[2] = {};
        } g;
        OnBoard ob;
        ASSERT_TRUE(ob.run([&] {
            ConfigTree tree;
            uint8_t* root = tree.root;
            uint8_t* sys = tree.sys;
            sys[SYS_CONFIG_PORT5_FRAME_FORMAT] = c.format;
            sys[SYS_CONFIG_PORT5_ROTATION_CODE] = c.rotation;
            MSP_HANDLE h = nullptr;
            if (MSP_init(&h, c.node, MSP_PROFILE_REMOTE, nullptr) != MSP_ERROR_NONE) return;
            auto leafA = [&] { return tree.changes(SYS_CONFIG_NODE_SYSTEM_LEAF_A); };
            JPEG_NODE_SYSCONFIG_NOTICE n{11, root};
            g.leafA[0] = leafA();
            g.st[0] = MSP_control(h, 5, &n);
            g.lines = get32(sys + HS_JPEG_CFG_WINDOW_LINES);
            g.cbuff = get32(sys + HS_JPEG_CFG_CBUFF_HANDLE);
            g.format = sys[SYS_CONFIG_PORT5_FRAME_FORMAT];
            g.leafA[1] = leafA();
            memset(sys + HS_JPEG_CFG_WINDOW_LINES, 0, 4);
            g.st[1] = MSP_control(h, 5, &n);
            g.again = get32(sys + HS_JPEG_CFG_WINDOW_LINES);
            MSP_deInit(h);
        })) << c.name;
        EXPECT_EQ(g.st[0], 0u) << c.name << ob.b.console();
        EXPECT_EQ(g.lines, c.lines) << c.name;
        EXPECT_EQ(g.format, c.format2) << c.name;
        EXPECT_EQ(g.cbuff != 0, c.cbuff) << c.name;
        EXPECT_GT(g.leafA[1], g.leafA[0]) << c.name;
        EXPECT_EQ(g.st[1], 0u) << c.name;
        EXPECT_EQ(g.again, 0u) << c.name << ": the same generation";
    }
}

// ---- the raw-to-JPEG stage on the ISP model --------------------------------------------

// A 10-bit raw frame of smooth shapes (every cell colour alike: a grey
// picture of them).
std::vector<uint16_t> raw_scene(uint32_t w, uint32_t h) {
    std::vector<uint16_t> v(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            v[size_t(y) * w + x] = uint16_t(420 + 260 * std::sin(x / 23.0) * std::cos(y / 17.0) + 80 * std::sin((x + y) / 41.0));
    return v;
}

struct RawPass {
    bool ok = false;
    MSP_ERROR_TYPE st = 99, thumb = 99;
    std::vector<uint8_t> luma, chroma;   // the picture the ISP wrote (reference pass)
    std::vector<uint8_t> file;
    std::vector<uint32_t> ports;
    uint32_t windows = 0;
};

// The reference pass's reader: the frame's windows as the ISP fills them.
struct WindowReader {
    RawPass* out;
    CBUFF_ISS_JPEGE_OBJ* obj;
    sim::Event10Model* model;
};
MSP_ERROR_TYPE read_windows(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void* port, void* set) {
    auto* r = static_cast<WindowReader*>(app);
    if (ev != MSP_DATA_EVENT) return MSP_ERROR_NONE;
    r->out->ports.push_back(uint32_t(uintptr_t(port)));
    if (uintptr_t(port) != 0) return MSP_ERROR_NONE;
    auto* f = *reinterpret_cast<BUFMGR_FRAME**>(static_cast<uint8_t*>(set) + kYuvSlot + 4);
    if (!f) return MSP_ERROR_NONE;
    for (uint32_t k = 0; k * 16 < f->nHeight; ++k) {
        if (CBUFF_ISS_JPEGE_WaitWindowTimeout(r->obj, 1000) != 0) break;
        while (r->model->held_windows(2) == 0) Thalos_TaskYield();
        uint32_t a[2];
        CBUFF_ISS_JPEGE_GetWindowAddrs(r->obj, a);
        for (uint32_t l = 0; l < 16 && k * 16 + l < f->nHeight; ++l) {
            const auto* y = reinterpret_cast<const uint8_t*>(uintptr_t(a[0])) + size_t(l) * f->nStride;
            r->out->luma.insert(r->out->luma.end(), y, y + f->nWidth);
            if (l % 2 == 0) {
                const auto* c = reinterpret_cast<const uint8_t*>(uintptr_t(a[1])) + size_t(l / 2) * f->nStride;
                r->out->chroma.insert(r->out->chroma.end(), c, c + f->nWidth);
            }
        }
        CBUFF_ISS_JPEGE_ReleaseWindows(r->obj);
        ++r->out->windows;
    }
    return MSP_ERROR_NONE;
}

// One raw frame through "MSP.NODE.HS_RAWTOYUV" alone (its windows read by
// the test) or through "MSP.NODE.HS_RAWTOJPG" and then the thumbnail node,
// which writes the header: as the capture pipe drives them.
RawPass raw_pass(OnBoard& o, const std::vector<uint16_t>& pixels, uint32_t w, uint32_t h, bool jpeg) {
    RawPass res;
    Rig r;
    Settings s;
    s.width = w, s.height = h, s.exif = 0, s.thumbFormat = 0;
    r.apply(s);
    r.use_owner_data();
    iss_default_params_init(&r.owner.tIspParams);
    uint16_t wbOff[4] = {0, 0, 0, 0}, wbGain[4] = {512, 512, 512, 512};
    IPIPE_WB_SETTINGS wb{wbOff, wbGain};
    int16_t yuvC[9] = {77, 150, 29, -43, -85, 128, 128, -107, -21}, yuvO[3] = {0, 128, 128};
    IPIPE_RGB2YUV_SETTINGS rgb2yuv{0, 0, yuvC, yuvO};
    r.owner.tIspParams.whiteBalance = &wb;
    r.owner.tIspParams.rgb2yuv = &rgb2yuv;
    r.owner.tIspParams.ipipeMask = (1u << 13) | (1u << 8);
    r.put(0, &r.owner, 7);
    Thalos_IHeap* heap = Thalos_HeapMemCreate(reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), 0x1000000);
    r.alloc.hHeap = heap;
    struct { void* block; Thalos_IHeap* heap; } small{nullptr, heap};
    MSP_NODE_HS_CAPTURE_START start{&r.owner, &r.region, &small};
    MSP_NODE_CONTEXT ctx{};
    ctx.pNodeParam = const_cast<uint32_t*>(kRawToJpgMap);
    WindowReader reader{&res, nullptr, &o.cbuff()};
    std::vector<int> events;
    MSP_APPCBPARAM_TYPE cb = jpeg ? MSP_APPCBPARAM_TYPE{&events, on_event} : MSP_APPCBPARAM_TYPE{&reader, read_windows};
    MSP_HANDLE hn = nullptr;
    if (MSP_init(&hn, jpeg ? "MSP.NODE.HS_RAWTOJPG" : "MSP.NODE.HS_RAWTOYUV", MSP_PROFILE_REMOTE, &cb)) return res;
    auto comp = [](MSP_HANDLE x) { return static_cast<MSP_COMPONENT_TYPE*>(x); };
    if (!jpeg) reader.obj = static_cast<MSP_NODE_HS_RAWTOYUV_PRIVATE*>(comp(hn)->pCompPrivate)->pCbuff;
    // The raw frame as the capture node makes it: the picture from line 2,
    // between its margin lines.
    const uint32_t top = MSP_NODE_HS_CAPTURE_MARGIN_TOP, margins = top + MSP_NODE_HS_CAPTURE_MARGIN_BOTTOM;
    BUFMGR_FRAME* raw = BufMgr_NewFrame(&r.alloc, 19, w, h + margins, w, 32);
    BUFMGR_FRAME* out = jpeg ? output(r, 0x80000) : nullptr;
    if (raw && comp(hn)->open(hn, &ctx) == MSP_ERROR_NONE) {
        raw->nYOffset = top;
        raw->nValidHeight = h;
        memset(raw->pPlane[0], 0, size_t(raw->nStride) * (h + margins));
        for (uint32_t y = 0; y < h; ++y)
            memcpy(raw->pPlane[0] + size_t(top + y) * raw->nStride, &pixels[size_t(y) * w], 2 * w);
        ctx.pArg = &start;
        JPEG_NODE_SYSCONFIG_NOTICE n{1, r.root()};
        r.put(0x18, raw);
        if (out) r.put(kOutSlot, out);
        if (MSP_control(hn, 0, &ctx) == MSP_ERROR_NONE && MSP_control(hn, 5, &n) == MSP_ERROR_NONE) {
            res.st = comp(hn)->config(hn, 0, r.set);
            if (res.st == MSP_ERROR_NONE) res.st = comp(hn)->process(hn, r.set, 0);
            if (jpeg) res.ports.push_back(uint32_t(count(events, MSP_DATA_EVENT)));
            res.ok = true;
        }
        if (jpeg && res.st == MSP_ERROR_NONE && r.at(kResultSlot) == out) {
            MSP_HANDLE ht = nullptr;
            std::vector<int> tev;
            MSP_APPCBPARAM_TYPE tcb{&tev, on_event};
            PIPE_NODE_OPEN_PARAMS ot{nullptr, kJpgThumbMap};
            if (MSP_init(&ht, "MSP.NODE.HS_JPGE_THUMB", MSP_PROFILE_REMOTE, &tcb) == MSP_ERROR_NONE) {
                comp(ht)->open(ht, &ot);
                MSP_NODE_CONTEXT tctx{};
                tctx.pArg = r.pStart;
                MSP_control(ht, 0, &tctx);
                res.thumb = comp(ht)->config(ht, 0, r.set);
                if (res.thumb == MSP_ERROR_NONE) res.thumb = comp(ht)->process(ht, r.set, 0);
                MSP_control(ht, 4, &tctx);
                comp(ht)->close(ht);
                MSP_deInit(ht);
            }
            if (out->nValidWidth) res.file.assign(out->pPlane[0] + out->nXOffset, out->pPlane[0] + out->nXOffset + out->nValidWidth);
        }
        MSP_control(hn, 4, &ctx);
    }
    if (auto* y = r.at(kYuvSlot)) VKMM_OSAL_Free(y);
    if (auto* a = r.at(0x60)) VKMM_OSAL_Free(a);
    comp(hn)->close(hn);
    MSP_deInit(hn);
    if (out) {
        BufMgr_ReleaseFrame(out, &r.alloc);
        VKMM_OSAL_Free(out);
    }
    if (raw) {
        BufMgr_ReleaseFrame(raw, &r.alloc);
        VKMM_OSAL_Free(raw);
    }
    return res;
}

// A raw frame through the ISP model into the circular buffer and the JPEG
// node reading it window by window: the file decodes to the picture the
// ISP writes (taken window by window from the same raw frame in a pass of
// the raw-to-YUV stage alone) at 35 dB or more; every window went back
// and the model saw no fault.
TEST(HsJpegNodes, RawFrameThroughTheIspIntoAFile) {
    constexpr uint32_t kW = 320, kH = 240;
    const std::vector<uint16_t> pixels = raw_scene(kW, kH);
    OnBoard o;
    RawPass ref, enc;
    ASSERT_TRUE(o.run([&] {
        ref = raw_pass(o, pixels, kW, kH, false);
        enc = raw_pass(o, pixels, kW, kH, true);
    }));
    ASSERT_TRUE(ref.ok) << o.b.console();
    ASSERT_EQ(ref.st, 0u) << o.b.console();
    EXPECT_EQ(ref.windows, kH / 16);
    // (the pass's crop starts at raw line 2: 238 lines of picture)
    ASSERT_EQ(ref.luma.size(), size_t(kW) * kH);
    ASSERT_TRUE(enc.ok) << o.b.console();
    EXPECT_EQ(enc.st, 0u) << o.b.console();
    EXPECT_EQ(enc.thumb, 0u) << o.b.console();
    EXPECT_TRUE(o.cbuff().faults().empty()) << o.cbuff().faults()[0];
    EXPECT_EQ(o.cbuff().held_windows(1), 0u);
    EXPECT_EQ(o.cbuff().held_windows(2), 0u);
    const auto mm = std::minmax_element(ref.luma.begin(), ref.luma.end());
    EXPECT_GT(int(*mm.second) - int(*mm.first), 60) << "a picture, not a constant";
    jpege_test::Decoded d = jpege_test::decode(enc.file);
    ASSERT_TRUE(d.ok) << d.message << " (" << enc.file.size() << " bytes)";
    EXPECT_EQ(d.warnings, 0) << d.message;
    ASSERT_EQ(d.pic.w, kW);
    ASSERT_EQ(d.pic.h, kH);
    const double py = jpege_test::psnr(d.pic.y, ref.luma);
    EXPECT_GE(py, 35.0);
    std::vector<uint8_t> cb, cr;
    for (size_t i = 0; i + 1 < ref.chroma.size(); i += 2) cb.push_back(ref.chroma[i]), cr.push_back(ref.chroma[i + 1]);
    EXPECT_GE(jpege_test::psnr(d.pic.cb, cb), 35.0);
    EXPECT_GE(jpege_test::psnr(d.pic.cr, cr), 35.0);
    std::printf("raw frame %u x %u through the ISP and the circular buffer: %zu bytes, luma %.1f dB\n", kW, kH,
                enc.file.size(), py);
}

}  // namespace
