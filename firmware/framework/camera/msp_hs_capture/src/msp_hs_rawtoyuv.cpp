// "MSP.NODE.HS_RAWTOYUV" (msp_hs_rawtoyuv.h): init (the circular buffer
// object and the node's services), open, control (start, stop, alternate
// configuration), config (crop, ISP path and the YUV frame's windows),
// process (one raw frame into the circular buffer), deInit.
#include <string.h>

#include <initializer_list>

#include "hs_node_set.h"
#include "iss_inc.h"
#include "iss_profile.h"
#include "memmgr.h"
#include "msp_hs_capture.h"
#include "msp_hs_rawtoyuv.h"
#include "omx_iss_cam_usecase.h"
#include "sys_config.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "src/msp_hs_rawtoyuv"
#include "vkmm_osal_trace.h"

#define HSY_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)
#define HSY_SAY(...) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, __VA_ARGS__)

namespace {

using P = MSP_NODE_HS_RAWTOYUV_PRIVATE;

P* priv(MSP_HANDLE h) { return h ? static_cast<P*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr; }


static_assert(MSP_NODE_HS_RAWTOYUV_NO_ITEM == hs_node::kNoItem);
using hs_node::cell;
using hs_node::slot_data;
using hs_node::align32;
using hs_node::word_at;

MSP_ERROR_TYPE isp_cfg(P* p, uint32_t index, void* param) { return MSP_config(p->hIsp, index, param); }
MSP_ERROR_TYPE isp_event(P* p, uint8_t event, uint8_t enable) {
    ISP_CFG_EVENT e{event, enable};
    return isp_cfg(p, 0, &e);
}
MSP_ERROR_TYPE isp_register(P* p, uint8_t event) {
    ISP_CFG_HANDLER r{event, 1, 3};
    return isp_cfg(p, 2, &r);
}
MSP_ERROR_TYPE isp_process(P* p, uint8_t kind, void* arg) {
    ISP_PROCESS_REQUEST r{kind, arg};
    return MSP_process(p->hIsp, &r, 0);
}

// The pass's events given back and the ISP left.
void isp_end(P* p) {
    uint8_t e0 = 0, e5 = 5;
    isp_event(p, 5, 0);
    isp_cfg(p, 3, &e5);
    isp_cfg(p, 3, &e0);
    ISP_CFG_EVENT off{MSP_DRV_ISP_EVENT_MEMINPUT, 0};
    isp_cfg(p, 20, &off);
    uint8_t e8 = MSP_DRV_ISP_EVENT_MEMINPUT;
    isp_cfg(p, 19, &e8);
    MSP_control(p->hIsp, 4, nullptr);
}

MSP_ERROR_TYPE raise(MSP_HANDLE h, uint32_t port, void* set) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    return c->MSP_callback ? c->MSP_callback(h, c->pAppData, MSP_DATA_EVENT, reinterpret_cast<void*>(uintptr_t(port)), set)
                           : MSP_ERROR_NONE;
}

// The start's buffers given back (to the start record's small heap).
void free_buffers(P* p) {
    for (void** b : {&p->pFilters, &p->pAewbRaw, &p->pAewb, &p->pAf}) {
        if (*b) VKMM_OSAL_Free(*b);
        *b = nullptr;
    }
}

// ---- the operations ------------------------------------------------------------------

MSP_ERROR_TYPE y_open(MSP_HANDLE h, void* param) {
    P* p = priv(h);
    auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
    if (!p || !ctx || !ctx->pNodeParam) {
        HSY_ERR();
        return MSP_ERROR_FAIL;
    }
    const auto* w = static_cast<const uint32_t*>(ctx->pNodeParam);
    // The format word: byte 0 the main output's format, byte 1 the second's.
    p->aFormat[0] = p->aFormat[1] = uint8_t(w[0] & 0xFFu);
    p->aFormat[2] = p->aFormat[3] = uint8_t((w[0] >> 8) & 0xFFu);
    memcpy(p->aSlots, w + 1, sizeof p->aSlots);
    return MSP_ERROR_NONE;
}

void put_word(uint8_t* sys, uint32_t at, uint32_t v) { memcpy(sys + at, &v, 4); }
void mark_changed(uint8_t* sys, uint32_t node) { CONF_MNG_MarkNodeChanged(reinterpret_cast<CONF_NODE_HEADER*>(sys + node)); }
uint32_t node_counter(const uint8_t* sys, uint32_t node) {
    return reinterpret_cast<const CONF_NODE_HEADER*>(sys + node)->nChangeCounter;
}
constexpr uint32_t kPort2Node = 0x10, kPort5Node = SYS_CONFIG_NODE_PORT5_IMAGE;
constexpr uint32_t kCropOffsetX = 0x183C, kCropOffsetY = 0x1840;
constexpr uint32_t kSecondRect = 0x38;   // {x, y, width, height} of the second output in its frame

bool owns_item(const P* p, const uint8_t* sys, uint32_t slot) {
    const uint32_t off = p->aSlots[slot];
    return sys && off < SYS_CONFIG_OWNERSHIP_WORDS &&
           word_at(sys, SYS_CONFIG_OWNERSHIP_TABLE + 4 * off) == uint32_t(uintptr_t(p->hSelf));
}

// The read of a crop from memory: it starts 32 pixels left of and 2 lines
// above the crop (in the frame's window) and runs (width + 20) x
// (height + 8) at the frame's stride; it must stay inside the frame's
// buffer and start on a 32-byte boundary.
int64_t read_offset(const BUFMGR_FRAME* raw, const MSP_NODE_HS_RAWTOYUV_CROP& c) {
    const int64_t x = int64_t(raw->nXOffset) + c.x - MSP_NODE_HS_RAWTOYUV_READ_LEFT;
    const int64_t y = int64_t(raw->nYOffset) + c.y - MSP_NODE_HS_RAWTOYUV_READ_TOP;
    return y * raw->nStride + 2 * x;
}
uint32_t read_start(const BUFMGR_FRAME* raw, const MSP_NODE_HS_RAWTOYUV_CROP& c) {
    return uint32_t(uintptr_t(raw->pPlane[0]) + read_offset(raw, c));
}
bool read_fits(const BUFMGR_FRAME* raw, const MSP_NODE_HS_RAWTOYUV_CROP& c) {
    const int64_t at = read_offset(raw, c);
    const uint32_t lines = c.height + MSP_NODE_HS_RAWTOYUV_READ_TOP + MSP_NODE_HS_RAWTOYUV_READ_BOTTOM;
    const uint32_t pixels = c.width + MSP_NODE_HS_RAWTOYUV_READ_LEFT - MSP_NODE_HS_RAWTOYUV_READ_SHORT;
    const int64_t end = at + int64_t(lines - 1) * raw->nStride + 2 * int64_t(pixels);
    return at >= 0 && ((uintptr_t(raw->pPlane[0]) + uint64_t(at)) & 31u) == 0 && (raw->nStride & 31u) == 0 &&
           end <= int64_t(raw->nStride) * raw->nHeight;
}

// The alternate configuration of a configuration being validated: the
// pass's circular buffer and NV12 picture named in it, the component frame
// taken, and the crop result checked against the ISP.
MSP_ERROR_TYPE alternate(P* p, MSP_HANDLE h, const CONF_VALIDATE_MSG* m) {
    if (!m || !m->pConfig) {
        HSY_ERR();
        return MSP_ERROR_FAIL;
    }
    uint8_t* root = reinterpret_cast<uint8_t*>(m->pConfig);
    uint8_t* sys = root + SYS_CONFIG_OFFSET;
    const uint32_t word40 = word_at(root, 0x40);
    if (!p->bAltSeen || m->nGeneration != p->nAltGeneration) {
        p->bAltSeen = 1;
        p->nAltGeneration = m->nGeneration;
        put_word(sys, MSP_NODE_HS_RAWTOYUV_CBUFF_WORD, uint32_t(uintptr_t(p->pCbuff)));
        sys[SYS_CONFIG_PORT5_FRAME_FORMAT] = AIBH_FORMAT_NV12;
        mark_changed(sys, SYS_CONFIG_NODE_SYSTEM_LEAF_A);
        const uint32_t off = p->aSlots[MSP_NODE_HS_RAWTOYUV_SLOT_COMPONENT];
        if (word40 && off < SYS_CONFIG_OWNERSHIP_WORDS && word_at(sys, SYS_CONFIG_OWNERSHIP_TABLE + 4 * off) == 0) {
            put_word(sys, SYS_CONFIG_OWNERSHIP_TABLE + 4 * off, uint32_t(uintptr_t(h)));
            mark_changed(sys, SYS_CONFIG_NODE_SYSTEM_SETTINGS);
        }
    }
    // (with the word 0 the video node handles the crop)
    const uint32_t crop = MSP_NODE_HS_RAWTOYUV_CROP_RESULT;
    if (word40 && node_counter(sys, MSP_NODE_HS_RAWTOYUV_CROP_NODE) != p->nCropCounter && word_at(sys, crop + 8)) {
        ISP_PIPE_REQUEST r{};
        r.inWidth = align32(word_at(sys, crop + 8));
        r.inHeight = word_at(sys, crop + 12);
        r.centreX = int32_t(word_at(sys, crop) + word_at(sys, kCropOffsetX));
        r.centreY = int32_t(word_at(sys, crop + 4) + word_at(sys, kCropOffsetY));
        r.zoomH = word_at(sys, SYS_CONFIG_DIGITAL_ZOOM);
        r.zoomV = word_at(sys, SYS_CONFIG_DIGITAL_ZOOM + 4);
        r.aWidth = word_at(sys, SYS_CONFIG_PORT5_WIDTH);
        r.aHeight = word_at(sys, SYS_CONFIG_PORT5_HEIGHT);
        r.aFormat = uint8_t(Tools_GetAibhFormatType(sys[SYS_CONFIG_PORT5_FRAME_FORMAT]));
        r.bWidth = word_at(sys, SYS_CONFIG_PORT2_OUTPUT_WIDTH);
        r.bHeight = word_at(sys, SYS_CONFIG_PORT2_OUTPUT_HEIGHT);
        ISP_RATIO_REQUEST q{};
        q.inWidth = r.inWidth;
        q.inHeight = r.inHeight;
        q.refH = q.outWidth = r.aWidth;
        q.refV = q.outHeight = r.aHeight;
        if (MSP_query(p->hIsp, 5, &q) != MSP_ERROR_NONE) HSY_SAY("in video alternate - crop is out of range!!!");
        if (MSP_query(p->hIsp, 7, &r) == MSP_ERROR_NONE) {
            put_word(sys, crop + 8, r.inWidth);
            put_word(sys, crop + 12, r.inHeight);
        }
        mark_changed(sys, MSP_NODE_HS_RAWTOYUV_CROP_NODE);
        p->nCropCounter = node_counter(sys, MSP_NODE_HS_RAWTOYUV_CROP_NODE);
        put_word(sys, MSP_NODE_HS_RAWTOYUV_READ_RATE_WORD, r.clockScale);
        mark_changed(sys, MSP_NODE_HS_RAWTOYUV_READ_RATE_NODE);
    }
    // A new port-2 output or port-5 picture: the black fills are redone.
    const uint32_t c2 = node_counter(sys, kPort2Node), c5 = node_counter(sys, kPort5Node);
    if (c2 != p->nPort2Counter || c5 != p->nPort5Counter) {
        p->nPort2Counter = c2;
        p->nPort5Counter = c5;
        p->bFillReset = 1;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE y_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    P* p = priv(h);
    if (!p) {
        HSY_ERR();
        return MSP_ERROR_FAIL;
    }
    switch (cmd) {
    case MSP_INC_CMD_START: {
        auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
        const auto* st = ctx ? static_cast<const MSP_NODE_HS_CAPTURE_START*>(ctx->pArg) : nullptr;
        if (!st) {
            HSY_ERR();
            return MSP_ERROR_FAIL;
        }
        p->pAlloc = st->pFrameRegion ? &static_cast<FRAME_MEMORY_REGION*>(st->pFrameRegion)->tAlloc : nullptr;
        p->tMem = TOOLS_MEM_DESC{0, MemMgr_HeapOf(static_cast<MemMgr_HeapHandle>(st->hSmallHeap))};
        if (!p->pFilters) p->pFilters = Tools_MemAlloc(MSP_NODE_HS_RAWTOYUV_FILTER_BYTES, 1, 256, 0, &p->tMem);
        if (!p->pAewbRaw) p->pAewbRaw = Tools_MemAlloc(MSP_NODE_HS_RAWTOYUV_AEWB_BYTES, 1, 64, 0, &p->tMem);
        if (!p->pAewb) p->pAewb = Tools_MemAlloc(MSP_NODE_HS_RAWTOYUV_AEWB_BYTES, 1, 64, 0, &p->tMem);
        if (!p->pAf) p->pAf = Tools_MemAlloc(MSP_NODE_HS_RAWTOYUV_AF_BYTES, 1, 64, 0, &p->tMem);
        p->bFiltersLoaded = 0;
        if (!p->bSdma && Tools_SdmaParamsInit(&p->tSdma, &p->tMem) == MSP_ERROR_NONE) p->bSdma = 1;
        if (!p->pFilters || !p->pAewbRaw || !p->pAewb || !p->pAf) {
            free_buffers(p);
            HSY_ERR();
            return MSP_ERROR_NO_MEMORY;
        }
        p->bStarted = 1;
        return MSP_ERROR_NONE;
    }
    case MSP_INC_CMD_STOP:
        // The work buffer goes back to the start record's small heap before
        // the use case deletes that heap.
        free_buffers(p);
        if (p->bSdma) Tools_SdmaParamsDeInit(&p->tSdma);
        p->bSdma = 0;
        p->bFiltersLoaded = 0;
        p->bStarted = 0;
        return MSP_ERROR_NONE;
    case MSP_INC_CMD_SYS_CONFIG_ALTERNATE: return alternate(p, h, static_cast<const CONF_VALIDATE_MSG*>(param));
    default: return MSP_ERROR_FAIL;
    }
}

// Config: the crop of the raw frame, the ISP path of the pass and the YUV
// frame laid onto the circular buffer's windows.
MSP_ERROR_TYPE y_config(MSP_HANDLE h, uint32_t, void* set) {
    P* p = priv(h);
    if (!p || !set) {
        HSY_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* o = static_cast<OWNER_DATA*>(slot_data(p, set, MSP_NODE_HS_RAWTOYUV_SLOT_OWNER));
    auto* raw = static_cast<BUFMGR_FRAME*>(slot_data(p, set, MSP_NODE_HS_RAWTOYUV_SLOT_RAW));
    if (!o || !raw || !p->pCbuff) {
        HSY_ERR();
        return MSP_ERROR_FAIL;
    }
    if (p->bFillReset) {
        if (p->pFilled) Tools_SdmaListReset(p->pFilled);
        p->bFillReset = 0;
    }
    auto* copy = static_cast<OWNER_DATA*>(slot_data(p, set, MSP_NODE_HS_RAWTOYUV_SLOT_OWNER_COPY));
    uint8_t* sys = copy && copy->pSysConfig ? copy->pSysConfig : o->pSysConfig;
    auto* comp = static_cast<BUFMGR_FRAME*>(slot_data(p, set, MSP_NODE_HS_RAWTOYUV_SLOT_COMPONENT));
    p->bOwnSecond = owns_item(p, sys, MSP_NODE_HS_RAWTOYUV_SLOT_COMPONENT) && comp ? 0 : 1;
    uint32_t w = word_at(sys, SYS_CONFIG_PORT5_WIDTH), hgt = word_at(sys, SYS_CONFIG_PORT5_HEIGHT);
    if (!w || !hgt) w = raw->nValidWidth, hgt = raw->nValidHeight;
    MSP_NODE_HS_RAWTOYUV_Crop(raw->nValidWidth, raw->nValidHeight, w, hgt, &p->tCrop);
    // The YUV frame: NV12 (format 2) or 4:2:2 (13).
    const uint8_t fmt = p->aFormat[0] == 2 ? 2 : 13;
    BUFMGR_FRAME& y = p->tYuv;
    memset(&y, 0, sizeof y);
    y.nRefCount = 65535;
    y.eFormat = AIBH_FORMAT(fmt);
    y.nWidth = w;
    y.nHeight = hgt;
    y.nStride = fmt == 2 ? align32(w) : align32(2 * w);
    y.nAllocWidth = fmt == 2 ? y.nStride : y.nStride / 2;
    y.nValidWidth = w;
    y.nValidHeight = hgt;
    y.nAlign = 128;
    y.pPlane[0] = reinterpret_cast<uint8_t*>(uintptr_t(CBUFF_ISS_JPEGE_FRAME_BASE));
    const uint32_t lines = word_at(sys, MSP_NODE_HS_RAWTOYUV_LINES_WORD);
    if (CBUFF_ISS_JPEGE_ConfigureFrame(p->pCbuff, &y, lines ? lines : MSP_NODE_HS_RAWTOYUV_WINDOW_LINES) != 0) {
        HSY_ERR();
        p->bConfigured = 0;
        return MSP_ERROR_FAIL;
    }
    // The second output: the port-2 size at the picture's aspect.
    MSP_NODE_HS_RAWTOYUV_SecondSize(word_at(sys, SYS_CONFIG_PORT2_OUTPUT_WIDTH), word_at(sys, SYS_CONFIG_PORT2_OUTPUT_HEIGHT),
                                    w, hgt, p->aSecond);
    p->nSecondFormat = p->aFormat[2] == 2 ? 2 : 13;
    p->nSecondStride = p->nSecondFormat == 2 ? align32(p->aSecond[0]) : align32(2 * p->aSecond[0]);
    p->aSecondAt[0] = p->aSecondAt[1] = 0;
    if (!p->bOwnSecond) {
        // The component frame: the picture's aspect fitted into it, the
        // rest of the frame black; its place written into the settings.
        const uint32_t in[7] = {comp->nWidth, comp->nHeight, 1, 1, 32, w, hgt};
        uint32_t fit[4];
        iss_inc_fit_rect(in, fit);
        p->aSecond[0] = fit[0];
        p->aSecond[1] = fit[1];
        p->aSecondAt[0] = fit[2] & ~31u;
        p->aSecondAt[1] = fit[3] & ~1u;
        p->nSecondFormat = comp->eFormat == AIBH_FORMAT_NV12 ? 2 : 13;
        p->nSecondStride = comp->nStride;
        if (sys) {
            put_word(sys, kSecondRect, p->aSecondAt[0]);
            put_word(sys, kSecondRect + 4, p->aSecondAt[1]);
            put_word(sys, kSecondRect + 8, p->aSecond[0]);
            put_word(sys, kSecondRect + 12, p->aSecond[1]);
        }
    }
    if (!p->aSecond[0] || !p->aSecond[1]) p->nSecondFormat = 0;
    // The pass: the crop of the raw frame to resizer A at the frame's
    // circular-buffer addresses, resizer B to the second output.
    // The ISP reads the crop from memory through its sensor interface: a
    // window of (width + 2) x (height + 4) is asked, which the driver reads
    // as (width + 20) x (height + 8) from its start, and resizer A takes
    // the width x height from 32 pixels right of and 2 lines below that
    // start (the read starts that far before the crop: the raw frame's
    // margins hold it).
    ISP_PIPE_REQUEST& r = p->tPath;
    memset(&r, 0, sizeof r);
    r.inPitch = raw->nStride / 2;
    r.inWidth = p->tCrop.width + 2;
    r.inHeight = p->tCrop.height + 4;
    r.zoomH = r.zoomV = 0x10000;
    r.aFormat = uint8_t(Tools_GetAibhFormatType(fmt));
    r.aWidth = w;
    r.aHeight = hgt;
    r.aPitch = y.nStride;
    r.aChromaPitch = y.nStride;
    if (p->nSecondFormat) {
        r.bFormat = uint8_t(Tools_GetAibhFormatType(p->nSecondFormat));
        r.bWidth = p->aSecond[0];
        r.bHeight = p->aSecond[1];
        r.bPitch = r.bChromaPitch = p->nSecondStride;
    }
    r.rawOption = raw->eFormat == 23 ? 2 : 0;
    r.clockScale = 1000;
    r.memInput = 0;
    r.settings = &o->tIspParams;
    r.shadingScratch = uint32_t(uintptr_t(p->pFilters));
    // The ISP's colour order of the sensor's 2 x 2 cell is 0 (R, Gr, Gb,
    // B) for every sensor of this board; the raw format's arrangement code
    // (4 for format 18, 6 for 19) is not an order: read as one it put each
    // white-balance gain on another cell.
    o->tIspParams.colourOrder = 0;
    if (!read_fits(raw, p->tCrop)) {
        HSY_SAY("High-speed raw-to-YUV: the crop's read leaves the raw frame");
        p->bConfigured = 0;
        return MSP_ERROR_FAIL;
    }
    if (raw->eFormat != 18 && raw->eFormat != 19)
        HSY_SAY("[ERR=%d] %s:[%d]:Unexpected Sensor Type!\r\n", 2, "src/msp_hs_rawtoyuv", __LINE__);
    const H3A_AEWB_SETTINGS* ae = o->tIspParams.aewb;
    p->bAewb = ae && ae->enable && ae->window && p->pAewbRaw && p->pAewb ? 1 : 0;
    const H3A_AF_SETTINGS* af = o->tIspParams.af;
    p->bAf = af && af->enable && af->paxel && p->pAf ? 1 : 0;
    p->bConfigured = 1;
    return MSP_ERROR_NONE;
}

// The frame's AE/AWB records unpacked, and the 20-byte record of the grid
// {x, y, width, height, records} in the AE/AWB slot (kind 2).
void publish_grid(P* p, void* set, uint32_t slot, const H3A_PAXEL_SETTINGS* w, void* records) {
    UCWP_SET_ENTRY* c = cell(p, set, slot);
    if (!w || !c) return;
    auto* rec = static_cast<uint32_t*>(VKMM_OSAL_Malloc(20, 1, 4, 0, nullptr));
    if (!rec) {
        HSY_ERR();
        return;
    }
    rec[0] = w->hzStart;
    rec[1] = w->vtStart;
    rec[2] = uint32_t(w->width) * w->hzCount;
    rec[3] = uint32_t(w->height) * w->vtCount;
    rec[4] = uint32_t(uintptr_t(records));
    if (c->eKind == UCWP_ENTRY_BLOCK && c->pData) VKMM_OSAL_Free(c->pData);
    *c = UCWP_SET_ENTRY{UCWP_ENTRY_BLOCK, rec};
}
void publish_aewb(P* p, OWNER_DATA* o, void* set) {
    const H3A_AEWB_SETTINGS* ae = o->tIspParams.aewb;
    const H3A_PAXEL_SETTINGS* w = ae ? ae->window : nullptr;
    if (!w) return;
    iss_inc_unpack_h3a_aewb(static_cast<uint32_t*>(p->pAewb), static_cast<const uint32_t*>(p->pAewbRaw), w->hzCount,
                            w->vtCount);
    publish_grid(p, set, MSP_NODE_HS_RAWTOYUV_SLOT_AEWB, w, p->pAewb);
}

MSP_ERROR_TYPE y_process(MSP_HANDLE h, void* set, uint32_t) {
    P* p = priv(h);
    if (!p || !set) {
        HSY_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* raw = static_cast<BUFMGR_FRAME*>(slot_data(p, set, MSP_NODE_HS_RAWTOYUV_SLOT_RAW));
    if (!raw || !p->bConfigured) {
        HSY_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* yuv = static_cast<BUFMGR_FRAME*>(VKMM_OSAL_Malloc(sizeof(BUFMGR_FRAME), 1, 8, 0, nullptr));
    if (!yuv) {
        HSY_ERR();
        return MSP_ERROR_FAIL;
    }
    memcpy(yuv, &p->tYuv, sizeof *yuv);
    yuv->nTimeStamp[0] = raw->nTimeStamp[0];
    yuv->nTimeStamp[1] = raw->nTimeStamp[1];
    BUFMGR_FRAME* second = nullptr;
    auto* comp = static_cast<BUFMGR_FRAME*>(slot_data(p, set, MSP_NODE_HS_RAWTOYUV_SLOT_COMPONENT));
    if (!p->bOwnSecond && comp) {
        // A component frame not filled yet is filled black once.
        if (p->pFilled && p->bSdma && Tools_SdmaListAdd(p->pFilled, uint32_t(uintptr_t(comp->pPlane[0]))) == 0) {
            BUFMGR_FRAME f = *comp;
            f.nXOffset = f.nYOffset = 0;
            f.nValidWidth = f.nWidth;
            f.nValidHeight = f.nHeight;
            const bool yuv = comp->eFormat == AIBH_FORMAT_UYVY || comp->eFormat == AIBH_FORMAT_NV12;
            const uint8_t black[4] = {0, uint8_t(yuv ? 128 : 0), uint8_t(yuv ? 128 : 0), 0};
            Tools_SdmaFillFrame(&f, &p->tSdma, black);
            ++p->nBlackFills;
        }
    } else if (p->nSecondFormat) {
        second = BufMgr_NewFrame(p->pAlloc, p->nSecondFormat, p->aSecond[0], p->aSecond[1],
                                 p->nSecondFormat == 2 ? p->nSecondStride : p->nSecondStride / 2, 128);
        if (!second) {
            VKMM_OSAL_Free(yuv);
            HSY_ERR();
            return MSP_ERROR_FAIL;
        }
        second->nTimeStamp[0] = raw->nTimeStamp[0];
        second->nTimeStamp[1] = raw->nTimeStamp[1];
    }
    auto drop_second = [&] {
        if (!second || second == comp) return;
        if (p->pAlloc) BufMgr_ReleaseFrame(second, p->pAlloc);
        VKMM_OSAL_Free(second);
        second = nullptr;
    };
    // The ISP taken for the pass.
    MSP_ERROR_TYPE st = hs_node::take_isp(p->hIsp, p->hGrant, MSP_NODE_HS_RAWTOYUV_GRANT_WAIT_MS);
    if (st != MSP_ERROR_NONE) {
        HSY_SAY("High-speed raw-to-YUV: the ISP not given in time");
        VKMM_OSAL_Free(yuv);
        drop_second();
        HSY_ERR();
        return MSP_ERROR_FAIL;
    }
    ISP_PIPE_REQUEST* rp = &p->tPath;
    // The read at the burst's rate (the capture node's timing), which keeps
    // it behind the receiver still writing the frame.
    if (const auto* own = static_cast<const OWNER_DATA*>(slot_data(p, set, MSP_NODE_HS_RAWTOYUV_SLOT_OWNER)))
        rp->clockScale = own->nHsReadRate && own->nHsReadRate < 1000 ? own->nHsReadRate : 1000;
    if (st == MSP_ERROR_NONE) st = isp_cfg(p, 11, &rp);
    if (st == MSP_ERROR_NONE) st = isp_event(p, 5, 1);
    if (st == MSP_ERROR_NONE) st = isp_register(p, 5);
    if (st == MSP_ERROR_NONE) st = isp_register(p, 0);
    uint8_t e8 = MSP_DRV_ISP_EVENT_MEMINPUT;
    if (st == MSP_ERROR_NONE) st = isp_cfg(p, 18, &e8);
    ISP_CFG_EVENT on{MSP_DRV_ISP_EVENT_MEMINPUT, 1};
    if (st == MSP_ERROR_NONE) st = isp_cfg(p, 20, &on);
    auto* owner = static_cast<OWNER_DATA*>(slot_data(p, set, MSP_NODE_HS_RAWTOYUV_SLOT_OWNER));
    const bool aewb = p->bAewb && owner;
    const bool af = p->bAf && owner;
    // The filter tables once after the start.
    if (st == MSP_ERROR_NONE && owner && !p->bFiltersLoaded && owner->tIspParams.shading) {
        ISP_CFG_SHADING c17{&owner->tIspParams, uint32_t(uintptr_t(p->pFilters)), 0};
        st = isp_cfg(p, 17, &c17);
        if (st == MSP_ERROR_NONE) p->bFiltersLoaded = 1;
    }
    if (st == MSP_ERROR_NONE && af && !aewb) {
        // The AF engine alone.
        ISP_SETTINGS* s = &owner->tIspParams;
        const uint16_t mask = s->h3aMask;
        s->h3aMask = uint16_t(mask | 2u);
        ISP_CFG_H3A c5{s, uint32_t(uintptr_t(p->pAewbRaw)), uint32_t(uintptr_t(p->pAf))};
        st = isp_cfg(p, 5, &c5);
        s->h3aMask = mask;
    }
    if (st == MSP_ERROR_NONE && aewb) {
        // The AE/AWB engine on the pass's raw input.
        ISP_SETTINGS* s = &owner->tIspParams;
        const uint16_t mask = s->h3aMask;
        s->h3aMask = uint16_t(mask | 1u | (af ? 2u : 0u) | (s->common ? 4u : 0u));
        ISP_CFG_H3A c5{s, uint32_t(uintptr_t(p->pAewbRaw)), af ? uint32_t(uintptr_t(p->pAf)) : 0u};
        st = isp_cfg(p, 5, &c5);
        s->h3aMask = mask;
        if (st == MSP_ERROR_NONE) st = isp_register(p, 2);
        if (st == MSP_ERROR_NONE) st = isp_event(p, 2, 1);
        uint8_t status = 0;
        if (st == MSP_ERROR_NONE) st = isp_process(p, 0, &status);
    }
    if (st != MSP_ERROR_NONE) {
        isp_end(p);
        VKMM_OSAL_Free(yuv);
        drop_second();
        HSY_ERR();
        return MSP_ERROR_FAIL;
    }
    ISP_FRAME_REQUEST fr{};
    fr.interfaceInput = 0;
    fr.input = read_start(raw, p->tCrop);
    fr.aLuma = uint32_t(uintptr_t(yuv->pPlane[0]));
    fr.aChroma = yuv->eFormat == AIBH_FORMAT_NV12 ? uint32_t(uintptr_t(yuv->pPlane[1])) : 0;
    if (!p->bOwnSecond && comp && p->nSecondFormat) {
        // Resizer B at the picture's place in the component frame.
        const uint32_t bpp = comp->eFormat == AIBH_FORMAT_NV12 ? 1 : 2;
        second = comp;
        fr.bLuma = uint32_t(uintptr_t(comp->pPlane[0])) + p->aSecondAt[1] * comp->nStride + p->aSecondAt[0] * bpp;
        if (comp->pPlane[1] != BUFMGR_NO_PLANE)
            fr.bChroma = uint32_t(uintptr_t(comp->pPlane[1])) + p->aSecondAt[1] / 2 * comp->nStride + p->aSecondAt[0];
    } else if (second) {
        fr.bLuma = uint32_t(uintptr_t(second->pPlane[0]));
        fr.bChroma = second->pPlane[1] != BUFMGR_NO_PLANE ? uint32_t(uintptr_t(second->pPlane[1])) : 0;
    }
    // The resizers end together (the main output's end is theirs); the
    // read from memory ends with its frame.
    p->nWant = aewb ? 1u | 2u | 8u : 1u | 8u;
    p->nReleases = 0;
    VKMM_OSAL_ResetSemaphore(p->hDone, 0);
    CBUFF_ISS_JPEGE_Enable(p->pCbuff);
    ISS_ProfileLog2(0x40002, 0);
    st = isp_process(p, 3, &fr);
    if (st != MSP_ERROR_NONE) {
        isp_process(p, 2, nullptr);
        CBUFF_ISS_JPEGE_Disable(p->pCbuff);
        isp_end(p);
        VKMM_OSAL_Free(yuv);
        drop_second();
        HSY_ERR();
        return MSP_ERROR_FAIL;
    }
    // The frame goes on while the ISP writes it: its reader takes the
    // windows as they become ready.
    if (UCWP_SET_ENTRY* c = cell(p, set, MSP_NODE_HS_RAWTOYUV_SLOT_YUV)) *c = UCWP_SET_ENTRY{UCWP_ENTRY_FRAME, yuv};
    else VKMM_OSAL_Free(yuv);
    raise(h, 0, set);
    const bool done = VKMM_OSAL_ObtainSemaphore(p->hDone, MSP_NODE_HS_RAWTOYUV_PASS_WAIT_MS) == VKMM_OSAL_ERR_NONE;
    ISS_ProfileLog2(0x40003, 0);
    isp_process(p, 2, nullptr);
    CBUFF_ISS_JPEGE_Disable(p->pCbuff);
    if (aewb) {
        uint8_t e2 = 2, status = 0;
        isp_process(p, 1, &status);
        isp_event(p, 2, 0);
        isp_cfg(p, 3, &e2);
    }
    isp_end(p);
    ++p->nFrames;
    if (!done) {
        ++p->nTimeouts;
        HSY_SAY("High-speed raw-to-YUV pass not completed in time");
        drop_second();
        return MSP_ERROR_FAIL;
    }
    if (second) {
        // (the component frame by reference)
        const UCWP_ENTRY_KIND kind = second == comp ? UCWP_ENTRY_NOTHING : UCWP_ENTRY_FRAME;
        if (UCWP_SET_ENTRY* c = cell(p, set, MSP_NODE_HS_RAWTOYUV_SLOT_SECOND)) *c = UCWP_SET_ENTRY{kind, second};
        else drop_second();
    }
    if (aewb) publish_aewb(p, owner, set);
    if (af) publish_grid(p, set, MSP_NODE_HS_RAWTOYUV_SLOT_AF, owner->tIspParams.af->paxel, p->pAf);
    raise(h, 1, set);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE y_deinit(MSP_HANDLE h) {
    P* p = priv(h);
    if (!p) return MSP_ERROR_NONE;
    if (p->hIsp) MSP_deInit(p->hIsp);
    if (p->hSysInit) {
        static_cast<MSP_COMPONENT_TYPE*>(p->hSysInit)->close(p->hSysInit);
        MSP_deInit(p->hSysInit);
    }
    if (p->pCbuff) CBUFF_ISS_JPEGE_Release(&p->pCbuff);
    if (p->bSdma) Tools_SdmaParamsDeInit(&p->tSdma);
    if (p->pFilled) VKMM_OSAL_Free(p->pFilled);
    CBUFF_ISS_JPEGE_ClearPending();
    free_buffers(p);
    if (p->hDone) VKMM_OSAL_DeleteSemaphore(p->hDone);
    if (p->hGrant) VKMM_OSAL_DeleteSemaphore(p->hGrant);
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE y_nothing(MSP_HANDLE) { return MSP_ERROR_NONE; }
MSP_ERROR_TYPE y_query(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }

}  // namespace

extern "C" {

void MSP_NODE_HS_RAWTOYUV_SecondSize(uint32_t bw, uint32_t bh, uint32_t pw, uint32_t ph, uint32_t out[2]) {
    if (!out) return;
    out[0] = out[1] = 0;
    if (!bw || !bh) return;
    const uint32_t in[7] = {bw, bh, 1, 1, 32, pw, ph};
    uint32_t fit[4];
    iss_inc_fit_rect(in, fit);
    out[0] = fit[0];
    out[1] = fit[1];
}

void MSP_NODE_HS_RAWTOYUV_Crop(uint32_t rw, uint32_t rh, uint32_t ow, uint32_t oh, MSP_NODE_HS_RAWTOYUV_CROP* c) {
    if (!c) return;
    const uint32_t in[7] = {rw, rh, 1, 1, 16, ow, oh};
    uint32_t out[4];
    iss_inc_fit_rect(in, out);
    c->width = out[0];
    c->height = out[1];
    c->x = out[2];
    c->y = out[3];
    if (c->y == 0 && c->height > 2) {
        c->y = 2;
        c->height -= 2;
    }
}

MSP_ERROR_TYPE MSP_NODE_HS_RAWTOYUV_IspCallback(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void* p1, void*) {
    P* p = priv(static_cast<MSP_HANDLE>(app));
    if (p && ev == MSP_CTRLCMD_EVENT && uint32_t(uintptr_t(p1)) == 0 && p->hGrant) VKMM_OSAL_ReleaseSemaphore(p->hGrant);
    if (!p || ev != MSP_DATA_EVENT) return MSP_ERROR_NONE;
    switch (uint32_t(uintptr_t(p1))) {
    case 0: p->nWant = p->nWant & ~1u; break;
    case 2: p->nWant = p->nWant & ~2u; break;
    case MSP_DRV_ISP_EVENT_MEMINPUT: p->nWant = p->nWant & ~8u; break;
    case 5: {
        uint8_t zero = 0;
        isp_cfg(p, 16, &zero);
        break;
    }
    default: break;
    }
    if (p->nWant == 0 && p->nReleases == 0) {
        p->nReleases = 1;
        VKMM_OSAL_ReleaseSemaphore(p->hDone);
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_NODE_HS_RAWTOYUV_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return MSP_ERROR_FAIL;
    auto* p = static_cast<P*>(VKMM_OSAL_Malloc(sizeof(P), 1, 8, 0, nullptr));
    if (!p) {
        HSY_ERR();
        return MSP_ERROR_FAIL;
    }
    memset(p, 0, sizeof *p);
    for (uint32_t& s : p->aSlots) s = MSP_NODE_HS_RAWTOYUV_NO_ITEM;
    for (uint8_t& f : p->aFormat) f = 13;
    p->nReleases = 1;
    p->hSelf = h;
    h->pCompPrivate = p;
    h->open = y_open;
    h->control = y_control;
    h->process = y_process;
    h->config = y_config;
    h->query = y_query;
    h->close = y_nothing;
    h->deInit = y_deinit;
    if (VKMM_OSAL_CreateSemaphore(&p->hDone, 0) != VKMM_OSAL_ERR_NONE) {
        p->hDone = nullptr;
        y_deinit(h);
        return MSP_ERROR_FAIL;
    }
    if (VKMM_OSAL_CreateSemaphore(&p->hGrant, 0) != VKMM_OSAL_ERR_NONE) {
        p->hGrant = nullptr;
        y_deinit(h);
        return MSP_ERROR_FAIL;
    }
    if (Tools_SdmaListCreate(&p->pFilled) != MSP_ERROR_NONE) {
        p->pFilled = nullptr;
        y_deinit(h);
        return MSP_ERROR_FAIL;
    }
    p->tIspCallback = MSP_APPCBPARAM_TYPE{h, MSP_NODE_HS_RAWTOYUV_IspCallback};
    if (iss_inc_open_node_services(&p->hSysInit, &p->hIsp, &p->tIspCallback) != MSP_ERROR_NONE) {
        y_deinit(h);
        HSY_ERR();
        return MSP_ERROR_FAIL;
    }
    // The circular buffer after the imaging set-up the services made.
    CBUFF_ISS_JPEGE_Prepare();
    const uint32_t args[2] = {CBUFF_ISS_JPEGE_RING_BASE, CBUFF_ISS_JPEGE_RING_SIZE};
    p->pCbuff = CBUFF_ISS_JPEGE_Create(args);
    if (!p->pCbuff) {
        y_deinit(h);
        HSY_ERR();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

}  // extern "C"
