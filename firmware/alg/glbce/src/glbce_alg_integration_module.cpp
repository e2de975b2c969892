// The enhancement's pipe nodes (see msp_node_glbce.h).
#define VKMM_OSAL_TRACE_FILE "src/glbce_alg_integration_module"
#include <string.h>

#include "bufmgr.h"
#include "cam_alg_context.h"
#include "dcc_server.h"
#include "glbce_dcc.h"
#include "ip_run.h"
#include "memmgr.h"
#include "msp_node_glbce.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

#define NODE_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)

extern "C" {
// Counts the live nodes of all three variants. The init that finds it at 0 starts IP_Run and the
// deinit that brings it back to 0 stops it, so an init that fails early must not touch it.
uint32_t ulLdcVnfNodeCount = 0;
}

namespace {

// Returned by the weight-table node instead of MSP_ERROR_FAIL when its context or data is missing.
constexpr uint32_t kStatusWeights = 514;
constexpr uint32_t kStatusEvent = 769;

// The provider callback finds the semaphore to release through this pointer, not through its own
// arguments: one provider serves both the global and the local node but carries the callback
// record of whichever node created it. A single pointer means one frame at a time across the
// nodes.
MSP_COMPONENT_TYPE* g_processing = nullptr;  // the node whose frame is in flight

// Gives null for a null handle and for a node whose deinit has cleared pCompPrivate, so callers
// test the result before use.
MSP_NODE_GLBCE_CTX* ctx_of(MSP_HANDLE h) {
    return h ? static_cast<MSP_NODE_GLBCE_CTX*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

void* entry(const MSP_NODE_GLBCE_CTX* c, const void* data, int which) {
    return data ? CamAlg_Slot(data, c->aOffsets[which]) : nullptr;
}

GLBCE_CAM_CONFIG* part_of(const OWNER_DATA* o) {
    return o && o->tCamera.pConfig ? o->tCamera.pConfig->pGlbce : nullptr;
}

// What a node reads of the camera for one call, gathered from the set (see
// the offsets in msp_node_glbce.h); a missing entry leaves its pointer null.
struct SetView {
    // Points at the live state the three nodes share, so writes through it are seen by the others.
    // The settings come from a different entry of the set, the owner data's copy.
    GLBCE_SHARED_STATE* sh = nullptr;
    // Points at cam in this same object, as pWb, ppColorMatrix and pGamma point at its other
    // members. Copying a SetView would leave the copy pointing into the original.
    const GLBCE_CAMERA_SETTINGS* s = nullptr;
    const GLBCE_FRAME_BUFFER* fb = nullptr;
    const GLBCE_FRAME_FORMAT* ff = nullptr;
    GLBCE_CAMERA_SETTINGS cam{};
    GLBCE_WB_RECORD wb{};
    const int16_t* matrix = nullptr;
    GLBCE_GAMMA_RECORD gamma{};
    GLBCE_FRAME_BUFFER frame{};
    GLBCE_FRAME_FORMAT format{};
    uint32_t rawWidth = 0, rawHeight = 0;  // the raw frame's size, from the owner data's copy
};

constexpr uint32_t kGammaPairs512 = 3;  // the ISP's gamma size code of 64 << 3 entries

// The data-format byte of the frame-format entry goes by the sensor type:
// 14 for type 0 (10-bit samples), 16 for type 1 (12-bit). The capture makes
// its raw frames of type 0 (format 19) and its boxcar cells of format 14,
// so every node takes 14, the global node (which has no frame entry) too.
constexpr uint8_t kDataFormatType0 = 14;

// Fills v from the set using the offsets saved by node_open. The pointers lead into v itself or
// into records of the set, so callers keep v on the stack for one call and build it again for the
// next.
void view_of(const MSP_NODE_GLBCE_CTX* c, const void* data, SetView* v) {
    GLBCE_CAM_CONFIG* part = part_of(static_cast<const OWNER_DATA*>(entry(c, data, GLBCE_OFS_SHARED)));
    if (part) v->sh = &part->tShared;
    const auto* copy = static_cast<const OWNER_DATA*>(entry(c, data, GLBCE_OFS_SETTINGS));
    GLBCE_CAM_CONFIG* own = part_of(copy);
    if (copy) v->rawWidth = copy->nRawWidth, v->rawHeight = copy->nRawHeight;
    if (copy && own) {
        GLBCE_CAMERA_SETTINGS& cam = v->cam;
        cam.ulExposureTimeUs = copy->tCamera.ulExposureTime;
        cam.sTuningCondition2 = int16_t(copy->tCamera.usTuningCondition2);
        cam.hDccServer = copy->tCamera.hDccServer;
        cam.pSettings = &own->tSettings;
        const ISP_SETTINGS& isp = copy->tIspParams;
        // Without gains pWb stays null, and glbce_process then leaves the white balance gains at
        // the zeros of its cleared frame record. The colour matrix below works the same way.
        if (isp.whiteBalance && isp.whiteBalance->gains) {
            v->wb.pGains = isp.whiteBalance->gains;
            cam.pWb = &v->wb;
        }
        if (isp.matrix1 && isp.matrix1->coeffs) {
            v->matrix = isp.matrix1->coeffs;
            cam.ppColorMatrix = &v->matrix;
        }
        // A gamma table of another size than the provider's 512 pairs is
        // not handed on: the provider keeps its own.
        if (isp.gamma && isp.gamma->table1 && isp.gamma->sizeCode == kGammaPairs512) {
            v->gamma.pTable = reinterpret_cast<const GLBCE_GammaPair*>(isp.gamma->table1);
            cam.pGamma = &v->gamma;
        }
        v->s = &cam;
        // The format entry holds just the boxcar cells; size and factor are derived from the raw
        // size, which is why this sits inside the settings branch. A raw width of 4608 gives
        // factor 16 and 288 cells a row, while 4096 still gives factor 8 and 512 cells.
        if (uint16_t* cells = static_cast<uint16_t*>(entry(c, data, GLBCE_OFS_FORMAT))) {
            const uint32_t w = copy->nRawWidth, h = copy->nRawHeight;
            v->format = GLBCE_FRAME_FORMAT{cells, w, h, w > 4096 ? 16u : 8u, kDataFormatType0};
            v->ff = &v->format;
        }
    }
    if (const auto* f = static_cast<const BUFMGR_FRAME*>(entry(c, data, GLBCE_OFS_FRAME))) {
        // A plane can be absent in two ways, as null or as the BUFMGR_NO_PLANE marker. Both leave
        // fb null, which the global node accepts and the local node answers by passing the frame
        // on.
        if (f->pPlane[0] && f->pPlane[0] != BUFMGR_NO_PLANE) {
            v->frame = GLBCE_FRAME_BUFFER{reinterpret_cast<uint16_t*>(f->pPlane[0]), f->nStride, f->nHeight};
            v->fb = &v->frame;
        }
    }
}

// Whether the node runs for these settings.
bool runs(uint8_t variant, const GLBCE_SETTINGS_BLOCK* s) {
    // Four modes switch the nodes off whatever the enable flags say. Otherwise the global node
    // runs for either flag, because the local pass depends on the provider and semaphore it
    // publishes. With bGbceEnable alone, the global node runs and the local and weight-table nodes
    // are bypassed.
    if (!s) return false;
    const uint8_t m = s->ucMode;
    if (m == 7 || m == 10 || m == 11 || m == 13) return false;
    if (variant == GLBCE_NODE_GLOBAL) return s->bGbceEnable || s->bGlbceEnable;
    return s->bGlbceEnable != 0;
}

// Hands the set to the next stage as a data event. A node with no callback installed counts as
// success.
MSP_ERROR_TYPE callback(MSP_COMPONENT_TYPE* h, void* data) {
    return h->MSP_callback ? h->MSP_callback(h, h->pAppData, MSP_DATA_EVENT, nullptr, data) : MSP_ERROR_NONE;
}

// The tuning record of the frame: true with the record's points (copied into
// the context, the query's arrays freed) and strengths.
bool tuning(MSP_NODE_GLBCE_CTX* c, const GLBCE_CAMERA_SETTINGS* s, uint16_t strengths[4]) {
    if (!s || !s->hDccServer) return false;
    DccConditions cond{};
    // glbce_config sets bCaptureMode to 1 for both frame nodes, so a configured node asks with use
    // case 8.
    cond.useCase = c->tCreate.bCaptureMode == 1 ? 8 : 2;
    cond.condition2 = s->ulExposureTimeUs;
    cond.condition1 = uint32_t(int32_t(s->sTuningCondition2));
    GlbceDccParams rec{};
    // The record goes in the third slot; glbce_dcc_parse likewise uses the last of its three
    // pointers as its output.
    void* ctx[3] = {nullptr, nullptr, &rec};
    DccAlgDataRequest req{};
    req.reserved = 0, req.algId = 35, req.secondId = 1, req.conditions = &cond, req.context = ctx;
    req.parser = glbce_dcc_parse;
    if (MSP_query(s->hDccServer, DCC_QUERY_GET_ALG_DATA, &req) != MSP_ERROR_NONE) {
        // A query that fails may already have decoded arrays into the record, so they are released
        // on this path too. The strengths are not written, which lets the caller keep its
        // defaults.
        glbce_dcc_free(&rec);
        return false;
    }
    const uint32_t n = rec.word0 < GLBCE_NODE_POINTS ? rec.word0 : GLBCE_NODE_POINTS;
    for (uint32_t i = 0; i < n; ++i) {
        // The point count and the array lengths are separate values of the record, so an index
        // past an array's end reads as 0. With word0 of 5 and countA of 3, X points 3 and 4 become
        // 0, provided GLBCE_NODE_POINTS allows five.
        c->asLimitX[i] = int16_t(rec.a && i < rec.countA ? rec.a[i] : 0);
        c->asLimitY[i] = int16_t(rec.b && i < rec.countB ? rec.b[i] : 0);
    }
    c->tCreate.sNumLimitPoints = int16_t(n);
    // The creation parameters must point at the context's arrays, since the record's own are freed
    // a few lines down.
    c->tCreate.psLimitX = c->asLimitX, c->tCreate.psLimitY = c->asLimitY;
    // The order matters to glbce_process: 0 is the compress strength, 1 the local gain, 2 the
    // boost and 3 the local offset. The last comes from word1, not from words.
    strengths[0] = rec.words[0], strengths[1] = rec.words[1], strengths[2] = rec.words[2], strengths[3] = rec.word1;
    // The query's arrays are this node's to free: the points are kept above.
    glbce_dcc_free(&rec);
    return true;
}

// Initialises a provider with this node's callback record and stores the handle both in the
// context and, when there is one, in the shared state for the other nodes. It is not opened here.
// A success status with a null handle is turned into MSP_ERROR_FAIL.
MSP_ERROR_TYPE new_provider(MSP_COMPONENT_TYPE* h, MSP_NODE_GLBCE_CTX* c, GLBCE_SHARED_STATE* sh) {
    MSP_HANDLE p = nullptr;
    const MSP_ERROR_TYPE st = MSP_init(&p, "MSP.GLBCE", MSP_PROFILE_REMOTE, &c->tCallback);
    if (st != MSP_ERROR_NONE || !p) {
        NODE_ERR();
        return st != MSP_ERROR_NONE ? st : MSP_ERROR_FAIL;
    }
    (void)h;
    c->hProvider = p;
    if (sh) sh->hGlbceProvider = p;
    return MSP_ERROR_NONE;
}

void drop_provider(MSP_NODE_GLBCE_CTX* c, GLBCE_SHARED_STATE* sh) {
    if (c->hProvider) MSP_deInit(c->hProvider);
    // The shared handle is cleared just when it is the one being dropped, so a provider published
    // by another node stays. The comparison needs c->hProvider and must come before that is
    // nulled.
    if (sh && sh->hGlbceProvider == c->hProvider) sh->hGlbceProvider = nullptr;
    c->hProvider = nullptr;
    c->bProviderOpen = 0;
}

// Opens the provider with the parameters gathered in tCreate. On failure the provider is dropped
// altogether, so the next configuration or frame starts again from a new one rather than reopening
// a half-made one.
MSP_ERROR_TYPE open_provider(MSP_NODE_GLBCE_CTX* c, GLBCE_SHARED_STATE* sh) {
    auto* p = static_cast<MSP_COMPONENT_TYPE*>(c->hProvider);
    if (!p || !p->open || p->open(p, &c->tCreate) != MSP_ERROR_NONE) {
        NODE_ERR();
        drop_provider(c, sh);
        return MSP_ERROR_FAIL;
    }
    c->bProviderOpen = 1;
    return MSP_ERROR_NONE;
}

// ---- operations ---------------------------------------------------------------------------

MSP_ERROR_TYPE node_open(MSP_HANDLE h, void* param) {
    MSP_NODE_GLBCE_CTX* c = ctx_of(h);
    const auto* op = static_cast<const GLBCE_NODE_OPEN_PARAM*>(param);
    if (!c || !op || !op->pDesc) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    c->ucDescByte = op->pDesc->ucByte;
    // The offsets are copied, so the descriptor need not outlive this call. view_of depends on
    // them, hence open comes before the first config or process.
    memcpy(c->aOffsets, op->pDesc->aOffsets, sizeof c->aOffsets);
    return MSP_ERROR_NONE;
}

// Command 0 allocates the node's tables, 4 releases them and the global node's provider, 5 is
// accepted without reading param, and others fail. For 0 and 4 param is a pointer to a pointer to
// the record. The weight-table node has neither tone nor limit table.
MSP_ERROR_TYPE node_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    MSP_NODE_GLBCE_CTX* c = ctx_of(h);
    // A configuration notice carries the configuration manager's record,
    // not the pipe's control record: nothing to take from it.
    if (cmd == 5) {
        if (!c) NODE_ERR();
        return c ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
    }
    auto* const* pp = static_cast<GLBCE_NODE_CONTROL* const*>(param);
    if (!c || !pp || !*pp) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    const GLBCE_NODE_CONTROL* r = *pp;
    GLBCE_CAM_CONFIG* part = part_of(static_cast<const OWNER_DATA*>(r->pOwner));
    GLBCE_SHARED_STATE* sh = part ? &part->tShared : nullptr;
    const bool buffers = c->ucVariant != GLBCE_NODE_WEIGHTS;
    switch (cmd) {
    case 0:
        c->tMem = TOOLS_MEM_DESC{0, r->hSmallHeap ? MemMgr_HeapOf(static_cast<MemMgr_HeapHandle>(r->hSmallHeap)) : nullptr};
        if (buffers) {
            c->pToneTable = static_cast<uint8_t*>(Tools_MemAlloc(GLBCE_TONE_TABLE_BYTES, 1, 32, 0, &c->tMem));
            c->pLimitTable = static_cast<uint8_t*>(Tools_MemAlloc(GLBCE_LIMIT_TABLE_BYTES, 1, 32, 0, &c->tMem));
            // If one allocation works and the other fails, the good pointer stays in the context,
            // and command 4 frees it.
            if (!c->pToneTable || !c->pLimitTable) {
                NODE_ERR();
                return MSP_ERROR_FAIL;
            }
        }
        return MSP_ERROR_NONE;
    case 4:
        // The local node merely borrows the provider, so dropping it is left to the global node.
        // Close comes before deInit, and only for a provider that was opened. The shared handle
        // goes too, which makes the local node pass later frames through.
        if (c->ucVariant == GLBCE_NODE_GLOBAL && c->hProvider) {
            auto* p = static_cast<MSP_COMPONENT_TYPE*>(c->hProvider);
            if (c->bProviderOpen && p->close) p->close(p);
            drop_provider(c, sh);
        }
        if (buffers) {
            if (c->pToneTable) VKMM_OSAL_Free(c->pToneTable);
            if (c->pLimitTable) VKMM_OSAL_Free(c->pLimitTable);
            c->pToneTable = c->pLimitTable = nullptr;
        }
        return MSP_ERROR_NONE;
    default: NODE_ERR(); return MSP_ERROR_FAIL;
    }
}

// Serves the global and local nodes. It turns the camera settings into creation parameters; the
// global node then reopens its provider so that the new parameters take effect.
MSP_ERROR_TYPE glbce_config(MSP_HANDLE h, uint32_t, void* data) {
    auto* hc = static_cast<MSP_COMPONENT_TYPE*>(h);
    MSP_NODE_GLBCE_CTX* c = ctx_of(h);
    if (!c || !data) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    SetView v;
    view_of(c, data, &v);
    GLBCE_SHARED_STATE* sh = v.sh;
    const GLBCE_CAMERA_SETTINGS* s = v.s;
    const GLBCE_FRAME_FORMAT* ff = v.ff;
    // Missing settings, a missing format entry or a switched-off mode all put the node in bypass.
    // That is not an error: glbce_process then forwards frames untouched.
    c->bBypass = !(s && ff && runs(c->ucVariant, s->pSettings));
    if (c->bBypass) return MSP_ERROR_NONE;
    MSP_GLBCE_CREATE_PARAM& p = c->tCreate;
    p.sImageHeight = int16_t(ff->ulHeight), p.sImageWidth = int16_t(ff->ulWidth);
    // view_of hands out data format 14, so this comes to 10 bits.
    p.sBitDepth = ff->ucDataFormat == 16 ? 12 : 10;
    p.sBoxcarFactor = int16_t(ff->ulBoxcarFactor);
    p.bCaptureMode = 1;
    // Mode 2 with bGlbceEnable set ignores the camera's gamma table. Otherwise a custom gamma is
    // used whenever view_of found one of the right size.
    const bool plainGamma = s->pSettings->ucMode == 2 && s->pSettings->bGlbceEnable;
    p.bCustomGamma = plainGamma || !s->pGamma ? 0 : 1;
    p.pCustomGamma = p.bCustomGamma ? s->pGamma->pTable : nullptr;
    p.sNumLimitPoints = 0, p.psLimitX = c->asLimitX, p.psLimitY = c->asLimitY;
    p.pLimitTable = c->pLimitTable;
    p.usTableBits[0] = p.usTableBits[1] = 12;
    p.bLast = 1;
    // The local node stops here: it has no provider of its own and picks up the published one for
    // each frame.
    if (c->ucVariant == GLBCE_NODE_LOCAL) return MSP_ERROR_NONE;
    if (!c->bProviderOpen) {
        // The weight-table node may have been configured first and have published a provider
        // already; it is taken over instead of creating a second.
        if (sh && sh->hGlbceProvider) c->hProvider = sh->hGlbceProvider;
        else if (new_provider(hc, c, sh) != MSP_ERROR_NONE) {
            c->bProviderOpen = 0;
            return MSP_ERROR_FAIL;
        }
        // Published so the local node can wait on the same semaphore, the one the provider
        // callback releases.
        if (sh) sh->hGlbceDoneSem = c->hDoneSem;
    } else {
        // An open provider is closed first, since it takes tCreate when it is opened.
        auto* pr = static_cast<MSP_COMPONENT_TYPE*>(c->hProvider);
        if (!pr || !pr->close || pr->close(pr) != MSP_ERROR_NONE) {
            NODE_ERR();
            c->bProviderOpen = 0;
            return MSP_ERROR_FAIL;
        }
        c->bProviderOpen = 0;
    }
    uint16_t strengths[4];
    // Wanted here for the limit points, which go into tCreate before the open. The strengths are
    // dropped, as glbce_process asks for them again with each frame, and without a record the
    // point count stays at the 0 set above.
    tuning(c, s, strengths);
    return open_provider(c, sh);
}

// Makes the weight table for the current frame size and publishes it for the local node. This is
// the weight-table node's whole work, as its process call just forwards the set.
MSP_ERROR_TYPE weights_config(MSP_HANDLE h, uint32_t, void* data) {
    auto* hc = static_cast<MSP_COMPONENT_TYPE*>(h);
    MSP_NODE_GLBCE_CTX* c = ctx_of(h);
    if (!c || !data) {
        NODE_ERR();
        return kStatusWeights;
    }
    SetView v;
    view_of(c, data, &v);
    GLBCE_SHARED_STATE* sh = v.sh;
    const GLBCE_CAMERA_SETTINGS* s = v.s;
    c->bBypass = !(s && sh && runs(c->ucVariant, s->pSettings));
    if (c->bBypass) return MSP_ERROR_NONE;
    // The size for the weight table: while nothing has set the shared size,
    // the raw frame's.
    if (!sh->ulFrameWidth && !sh->ulFrameHeight) sh->ulFrameWidth = v.rawWidth, sh->ulFrameHeight = v.rawHeight;
    MSP_GLBCE_WEIGHT_PARAM& w = c->tWeights;
    // An unchanged size keeps the existing table. After a failed creation the pointer is null, so
    // the same size is tried again at the next configuration.
    if (w.pWeightTable && sh->ulFrameWidth == uint32_t(w.sWidth) && sh->ulFrameHeight == uint32_t(w.sHeight))
        return MSP_ERROR_NONE;
    MSP_ERROR_TYPE created = MSP_ERROR_NONE;
    // Any published provider will do, and a new one is made if there is none. The table commands
    // go to it without opening it here.
    MSP_HANDLE p = sh->hGlbceProvider;
    if (!p) {
        created = new_provider(hc, c, sh);
        if (created != MSP_ERROR_NONE) return created;
        p = c->hProvider;
    }
    // The old table is freed while w still holds its old dimensions, and the shared pointer is
    // cleared so the local node does not pick up freed memory.
    if (w.pWeightTable) {
        MSP_config(p, MSP_GLBCE_CONFIG_WEIGHTS_FREE, &w);
        sh->pGlbceWeightTable = nullptr;
    }
    w.sHeight = int16_t(sh->ulFrameHeight), w.sWidth = int16_t(sh->ulFrameWidth);
    // The same rule as in view_of, so that the table's cells match those of the frame.
    w.sBoxcarFactor = sh->ulFrameWidth > 4096 ? 16 : 8;
    // A size the table cannot be made for publishes no table: the local
    // node then passes frames through until a size with a table comes.
    if (MSP_config(p, MSP_GLBCE_CONFIG_WEIGHTS_CREATE, &w) != MSP_ERROR_NONE) w.pWeightTable = nullptr;
    sh->pGlbceWeightTable = w.pWeightTable;
    // A failed table creation does not show in the status, since created is MSP_ERROR_NONE by now.
    return created;
}

// Runs one frame synchronously: gathers the frame record, hands the provider the input and then
// the output buffer, blocks until the callback signals completion, publishes the tone table and
// forwards the set.
MSP_ERROR_TYPE glbce_process(MSP_HANDLE h, void* data, uint32_t) {
    auto* hc = static_cast<MSP_COMPONENT_TYPE*>(h);
    MSP_NODE_GLBCE_CTX* c = ctx_of(h);
    if (!c || !data) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // Must be set before the provider gets any buffer, or its callback could not find the
    // semaphore this call waits on.
    g_processing = hc;
    if (c->bBypass) return callback(hc, data);
    SetView v;
    view_of(c, data, &v);
    GLBCE_SHARED_STATE* sh = v.sh;
    const GLBCE_CAMERA_SETTINGS* s = v.s;
    const GLBCE_FRAME_BUFFER* fb = v.fb;
    const GLBCE_FRAME_FORMAT* ff = v.ff;
    if (!sh || !s || !ff) return callback(hc, data);
    // Defaults for when no tuning record is found. GLBCE_globalCurve boosts or compresses only
    // above 64, so 64 leaves the curve unscaled there.
    uint16_t st4[4] = {64, 64, 64, 64};
    if (!tuning(c, s, st4)) c->tCreate.sNumLimitPoints = 0;
    const bool local = c->ucVariant == GLBCE_NODE_LOCAL;
    if (local) {
        // The local node borrows what the global and weight-table nodes
        // published; without them it passes the frame on.
        c->hProvider = sh->hGlbceProvider, c->hDoneSem = sh->hGlbceDoneSem;
        // Read again for each frame, because the weight-table node replaces the table when the
        // size changes.
        c->tWeights.pWeightTable = sh->pGlbceWeightTable;
        if (!c->hProvider || !c->hDoneSem || !c->tWeights.pWeightTable || !fb) {
            VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "GLBCE: local pass skipped, nothing published yet");
            return callback(hc, data);
        }
    }
    MSP_GLBCE_FRAME_PARAM& f = c->tFrame;
    // The record is reused from frame to frame; clearing it keeps gains and a matrix of an earlier
    // frame from lingering when this one has none.
    memset(&f, 0, sizeof f);
    f.ulExposureTimeUs = s->ulExposureTimeUs;
    f.sGainCondition = int16_t(s->sTuningCondition2 + 1);
    f.usUnused[0] = f.usUnused[1] = f.usUnused[2] = 1;
    // F-number in 1/256 units: 0 selects f/2.8.
    f.sFNumber = 0;
    f.usUnused2 = 100;
    if (s->pWb && s->pWb->pGains) memcpy(f.usWbGain, s->pWb->pGains, sizeof f.usWbGain);
    if (s->ppColorMatrix && *s->ppColorMatrix) memcpy(f.sColorMatrix, *s->ppColorMatrix, sizeof f.sColorMatrix);
    f.ucApplyOption = 0;
    f.sBoostStrength = int16_t(st4[2]), f.sCompressStrength = int16_t(st4[0]);
    f.bLocalMode = local ? 1 : 0;
    // For the global node this is null: just the weight-table node and the branch above fill it.
    f.pWeightTable = c->tWeights.pWeightTable;
    f.sLocalOffsetStrength = int16_t(st4[3]), f.sLocalGainStrength = int16_t(st4[1]);
    // A factor of 0 counts as 1 to avoid dividing by zero. Cells take 8 bytes, so a 4000 by 3000
    // frame with factor 8 has 500 by 375 cells and 1500000 bytes.
    const uint32_t b = ff->ulBoxcarFactor ? ff->ulBoxcarFactor : 1;
    MSP_BUFFER_TYPE in{}, out{};
    in.nPortIndex = 0, in.nNumPlanes = 2;
    in.pBuffer[0] = reinterpret_cast<uint8_t*>(ff->pBoxcar);
    in.nAllocLen[0] = (ff->ulWidth / b) * (ff->ulHeight / b) * 8;
    in.pBuffer[1] = fb ? reinterpret_cast<uint8_t*>(fb->pFrame) : nullptr;
    in.nAllocLen[1] = fb ? fb->ulStride * fb->ulLines : 0;
    in.pAppPrivate = &f;
    out.nPortIndex = 1, out.nNumPlanes = 3;
    out.pBuffer[0] = c->pToneTable, out.nAllocLen[0] = GLBCE_TONE_TABLE_BYTES;
    // Planes 1 and 2 are the input's frame and boxcar buffers again, in swapped order, so the
    // provider works on them in place. The tone table is the one separate output.
    out.pBuffer[1] = in.pBuffer[1], out.nAllocLen[1] = in.nAllocLen[1];
    out.pBuffer[2] = in.pBuffer[0], out.nAllocLen[2] = in.nAllocLen[0];
    out.pAppPrivate = &c->tResult;
    // An earlier configuration may have failed after clearing the bypass flag. The global node
    // then makes and opens a provider here, and publishes its semaphore again.
    if (!local && !c->bProviderOpen) {
        if (new_provider(hc, c, sh) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
        sh->hGlbceDoneSem = c->hDoneSem;
        if (open_provider(c, sh) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    }
    MSP_ERROR_TYPE st = MSP_process(c->hProvider, &in, 0);
    if (st == MSP_ERROR_NONE) st = MSP_process(c->hProvider, &out, 0);
    // A failure has to return before the wait below, since no completion callback might come and
    // the wait has no time limit.
    if (st != MSP_ERROR_NONE) {
        NODE_ERR();
        return st;
    }
    VKMM_OSAL_ObtainSemaphore(c->hDoneSem, VKMM_OSAL_SUSPEND);
    // Published after the wait, when the provider has finished writing the table.
    sh->pGlbceToneTable = c->pToneTable;
    if (const uint32_t* src = sh->pGlbcePublishSource) {
        // The source words are not taken in order: 2, 4 and 3 go to the published values 1, 2 and
        // 3.
        sh->ulGlbcePublished1 = src[2], sh->ulGlbcePublished2 = src[4], sh->ulGlbcePublished3 = src[3];
    }
    return callback(hc, data);
}

MSP_ERROR_TYPE weights_process(MSP_HANDLE h, void* data, uint32_t) {
    auto* hc = static_cast<MSP_COMPONENT_TYPE*>(h);
    if (!ctx_of(h) || !data) {
        NODE_ERR();
        return kStatusWeights;
    }
    return callback(hc, data);
}

MSP_ERROR_TYPE node_query(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }

MSP_ERROR_TYPE node_close(MSP_HANDLE h) {
    MSP_NODE_GLBCE_CTX* c = ctx_of(h);
    if (!c) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // The local node also holds a table pointer, but a borrowed one, so the variant is checked
    // before anything is freed.
    if (c->ucVariant != GLBCE_NODE_WEIGHTS || !c->tWeights.pWeightTable) return MSP_ERROR_NONE;
    MSP_HANDLE p = nullptr;
    // This call brings no set through which to reach the shared provider, so a short-lived one is
    // created just to free the table.
    const MSP_ERROR_TYPE st = MSP_init(&p, "MSP.GLBCE", MSP_PROFILE_REMOTE, &c->tCallback);
    if (st != MSP_ERROR_NONE || !p) {
        NODE_ERR();
        return st != MSP_ERROR_NONE ? st : MSP_ERROR_FAIL;
    }
    MSP_config(p, MSP_GLBCE_CONFIG_WEIGHTS_FREE, &c->tWeights);
    c->tWeights.pWeightTable = nullptr;
    MSP_deInit(p);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE node_deinit(MSP_HANDLE h) {
    auto* hc = static_cast<MSP_COMPONENT_TYPE*>(h);
    MSP_NODE_GLBCE_CTX* c = ctx_of(h);
    if (!c) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // The local node's hDoneSem is a copy of the global node's handle; deleting it here as well
    // would delete one semaphore twice.
    if (c->ucVariant == GLBCE_NODE_GLOBAL && c->hDoneSem) VKMM_OSAL_DeleteSemaphore(c->hDoneSem);
    // Testing the count before lowering it keeps it from wrapping below 0.
    if (ulLdcVnfNodeCount && --ulLdcVnfNodeCount == 0) IP_Run_Deinit();
    // Keeps a late provider callback from reaching a node that is gone.
    if (g_processing == hc) g_processing = nullptr;
    VKMM_OSAL_Free(c);
    hc->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

MSP_ERROR_TYPE MSP_NODE_GLBCE_providerCallback(MSP_HANDLE, void*, MSP_EVENT_TYPE event, void* port, void*) {
    if (event != MSP_DATA_EVENT) return kStatusEvent;
    // The port number arrives in a pointer argument. Port 1 is the output port set up in
    // glbce_process, so the input's completion does not end the wait.
    if (uintptr_t(port) == 1 && g_processing) {
        MSP_NODE_GLBCE_CTX* c = ctx_of(g_processing);
        if (c && c->hDoneSem) VKMM_OSAL_ReleaseSemaphore(c->hDoneSem);
    }
    return MSP_ERROR_NONE;
}

// Installs the operations for the variant and creates its context. The context is attached and the
// node counted last, so a failed allocation or semaphore leaves neither behind.
MSP_ERROR_TYPE MSP_NODE_GLBCE_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE, uint32_t variant) {
    if (!h) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    h->open = node_open;
    h->control = node_control;
    h->process = variant == GLBCE_NODE_WEIGHTS ? weights_process : glbce_process;
    h->config = variant == GLBCE_NODE_WEIGHTS ? weights_config : glbce_config;
    h->query = node_query;
    h->close = node_close;
    h->deInit = node_deinit;
    auto* c = static_cast<MSP_NODE_GLBCE_CTX*>(VKMM_OSAL_Malloc(sizeof(MSP_NODE_GLBCE_CTX), 1, 4, 0, nullptr));
    if (!c) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // The other operations rely on these zeros: null tables and handles, and a provider marked as
    // not open.
    memset(c, 0, sizeof *c);
    c->ucVariant = uint8_t(variant);
    c->tCallback.pAppData = h;
    c->tCallback.MSP_callback = MSP_NODE_GLBCE_providerCallback;
    // Until a configuration succeeds, the frame nodes forward frames unchanged.
    c->bBypass = 1;
    // Starts at 0, so the first wait blocks until the callback releases it.
    if (variant == GLBCE_NODE_GLOBAL && VKMM_OSAL_CreateSemaphore(&c->hDoneSem, 0) != VKMM_OSAL_ERR_NONE) {
        VKMM_OSAL_Free(c);
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    h->pCompPrivate = c;
    if (ulLdcVnfNodeCount++ == 0) IP_Run_Init();
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_NODE_GLBCE_initGbceWt(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE p) {
    return MSP_NODE_GLBCE_init(h, p, GLBCE_NODE_WEIGHTS);
}
MSP_ERROR_TYPE MSP_NODE_GLBCE_initGbce(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE p) {
    return MSP_NODE_GLBCE_init(h, p, GLBCE_NODE_GLOBAL);
}
MSP_ERROR_TYPE MSP_NODE_GLBCE_initGlbce(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE p) {
    return MSP_NODE_GLBCE_init(h, p, GLBCE_NODE_LOCAL);
}

}  // extern "C"
