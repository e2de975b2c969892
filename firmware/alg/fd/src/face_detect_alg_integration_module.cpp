// "MSP.NODE.FACE_DETECT" (see msp_node_face_detect.h).
#define VKMM_OSAL_TRACE_FILE "src/face_detect_alg_integration_module"
#include <string.h>

#include "iss_profile.h"
#include "memmgr.h"
#include "msp_node_face_detect.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Runs face detection as one node of a camera pipe: it takes a frame out of each message, has an
// "MSP.FD" provider search it, and writes the faces found back into the same message.
// MSP_NODE_FACE_DETECT_init installs the operations; open then stores the slot offsets, control
// command 0 creates the provider and the work area, config switches between detecting and
// bypassing, and process does the work per message. All state sits in the private block behind the
// handle. Command 4 has to come before deInit, because deInit frees only that block and not the
// provider or the work area.
#define NODE_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)

namespace {

// Gives nullptr for a null handle and also after deinit has cleared pCompPrivate, so callers cover
// both cases with one test.
FACE_DETECT_PRIVATE* priv(MSP_HANDLE h) {
    return h ? static_cast<FACE_DETECT_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

// The provider returns its callback's status as the status of its own process call, so any other
// answer here would make a finished run look failed.
MSP_ERROR_TYPE ignore_events(MSP_HANDLE, void*, MSP_EVENT_TYPE, void*, void*) { return MSP_ERROR_NONE; }

void default_params(FACE_DETECT_PRIVATE* p) {
    p->tRoi = FD_ROI{0, 0, FD_PICTURE_WIDTH, FD_PICTURE_HEIGHT};
    // The last entry points at tRoi in the same block, so a later reopen passes on whatever region
    // config stored there last.
    p->tOpenParams = FD_OPEN_PARAMS{5, FD_PICTURE_WIDTH, FD_PICTURE_HEIGHT, 1, 0, &p->tRoi};
}

MSP_ERROR_TYPE open_provider(FACE_DETECT_PRIVATE* p) {
    // Both config and process come through here, so a provider that is already open is left as it
    // is.
    if (p->bFdOpened) return MSP_ERROR_NONE;
    if (!p->hFd) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    const MSP_ERROR_TYPE st = static_cast<MSP_COMPONENT_TYPE*>(p->hFd)->open(p->hFd, &p->tOpenParams);
    if (st != MSP_ERROR_NONE) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    p->bFdOpened = 1;
    return MSP_ERROR_NONE;
}

void close_provider(FACE_DETECT_PRIVATE* p) {
    if (!p->bFdOpened) return;
    if (static_cast<MSP_COMPONENT_TYPE*>(p->hFd)->close(p->hFd) != MSP_ERROR_NONE) NODE_ERR();
    // Cleared even when close fails, so that the next open_provider opens again instead of relying
    // on a provider that was told to close.
    p->bFdOpened = 0;
}

MSP_ERROR_TYPE open(MSP_HANDLE h, void* param) {
    FACE_DETECT_PRIVATE* p = priv(h);
    const uint32_t* off = CamAlg_OpenOffsets(param);
    if (!p || !off) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    // The offsets are copied into the private block, since config and process need them long after
    // this call.
    memcpy(p->aOffsets, off, sizeof p->aOffsets);
    p->bBypass = 1;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE start(FACE_DETECT_PRIVATE* p, void* param) {
    const CAM_ALG_START_RECORD* r = CamAlg_StartRecord(param);
    if (!r) {
        NODE_ERR();
        return 514;
    }
    p->pFrameAllocator = CamAlg_StartAllocator(r);
    // The descriptor lives in the private block because pHeap goes on pointing at it after start
    // has returned.
    p->tHeap = TOOLS_MEM_DESC{0, MemMgr_HeapOf(static_cast<MemMgr_HeapHandle>(r->hSmallHeap))};
    p->pHeap = &p->tHeap;
    p->bStarted = 1;  // from here on, a failure leaves the node bypassed
    MSP_APPCBPARAM_TYPE cb{nullptr, ignore_events};
    const MSP_ERROR_TYPE st = MSP_init(&p->hFd, "MSP.FD", MSP_PROFILE_REMOTE, &cb);
    if (st != MSP_ERROR_NONE) {
        NODE_ERR();
        // config and stop test hFd to learn whether a provider exists, so nothing from the failed
        // call may stay in it.
        p->hFd = nullptr;
        return st;
    }
    // An earlier run may have left a frame's size in tRoi. The new provider has not been told of
    // it, so the region goes back to the full picture.
    default_params(p);
    p->pWorkArea = Tools_MemAlloc(FACE_WORK_AREA_SIZE, 1, FACE_WORK_AREA_ALIGN, 0, p->pHeap);
    if (!p->pWorkArea) {
        // Without a work area the node cannot run: the provider goes and
        // the node stays bypassed.
        NODE_ERR();
        MSP_deInit(p->hFd);
        p->hFd = nullptr;
        p->bBypass = 1;
        return 770;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE stop(FACE_DETECT_PRIVATE* p) {
    p->bStarted = 0;
    if (p->pWorkArea) VKMM_OSAL_Free(p->pWorkArea);
    p->pWorkArea = nullptr;
    if (p->hFd) {
        // Closing works through the provider's handle and so has to come before MSP_deInit.
        close_provider(p);
        MSP_deInit(p->hFd);
        p->hFd = nullptr;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE control(MSP_HANDLE h, uint32_t cmd, void* param) {
    FACE_DETECT_PRIVATE* p = priv(h);
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    switch (cmd) {
    case 0: return start(p, param);
    case 4: return stop(p);
    case 5: return MSP_ERROR_NONE;
    default: NODE_ERR(); return MSP_ERROR_FAIL;
    }
}

MSP_ERROR_TYPE config(MSP_HANDLE h, uint32_t, void* msg) {
    FACE_DETECT_PRIVATE* p = priv(h);
    if (!p) return MSP_ERROR_FAIL;
    if (!p->bStarted) return MSP_ERROR_NONE;
    const CAM_ALG_CONTEXT* c = CamAlg_ContextAt(msg, p->aOffsets[FACE_SLOT_CONTEXT]);
    // After a start that failed, bStarted is set but hFd or pWorkArea is null; testing both here
    // keeps such a node bypassed whatever the configuration asks for.
    const bool enabled = c && c->pConfig && c->pConfig->bFaceDetect && p->hFd && p->pWorkArea;
    p->bBypass = enabled ? 0 : 1;
    if (enabled) {
        if (open_provider(p) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
        const auto* f = static_cast<const BUFMGR_FRAME*>(CamAlg_Slot(msg, p->aOffsets[FACE_SLOT_FRAME]));
        // Only a change of size is sent on. After the default 320 x 240, a first frame of 320 x
        // 180 causes one update and further frames of that size cause none. The provider just
        // stores the region and applies it before its next run.
        if (f && (f->nValidWidth != p->tRoi.ulSizeX || f->nValidHeight != p->tRoi.ulSizeY)) {
            p->tRoi.ulSizeX = f->nValidWidth, p->tRoi.ulSizeY = f->nValidHeight;
            if (MSP_config(p->hFd, FD_CONFIG_ROI, &p->tRoi) != MSP_ERROR_NONE) NODE_ERR();
        }
    } else if (p->bFdOpened) {
        close_provider(p);
    }
    return MSP_ERROR_NONE;
}

// The copy goes back when a node allocated it for this one (presence 3);
// a frame of the pipe stays where it is.
void release(FACE_DETECT_PRIVATE* p, void* msg, BUFMGR_FRAME* f) {
    if (!f || !p->pFrameAllocator || static_cast<const uint8_t*>(msg)[p->aOffsets[FACE_SLOT_FRAME]] != 3) return;
    BufMgr_ReleaseFrame(f, p->pFrameAllocator);
    // The descriptor is freed only after BufMgr_ReleaseFrame has used it, and the slot is cleared
    // last so that the message does not go on naming freed memory.
    VKMM_OSAL_Free(f);
    CamAlg_ClearSlot(msg, p->aOffsets[FACE_SLOT_FRAME]);
}

// The faces as the extra-data region list of the set's copy of the owner
// data (the records that the host gets with each frame when it asked for
// the region type): the list's rectangles, its angles, and the engine's
// confidence 0 to 15 as the score the region record turns into
// 100 - 10 x score.
void put_regions(void* msg, uint32_t offset, const CAM_FACE_LIST* list) {
    auto* o = static_cast<OWNER_DATA*>(CamAlg_Slot(msg, offset));
    if (!o) return;
    EXTRADATA_INPUTS& in = o->tExtraDataInputs;
    const uint32_t n = list ? list->ulCount : 0;
    in.nRegionCount = uint16_t(n);
    // Wiping the whole array keeps entries of an earlier, longer list from staying behind a
    // shorter one. With a null list this is all that happens, and the region list ends up empty.
    memset(in.aRegions, 0, sizeof in.aRegions);
    for (uint32_t i = 0; i < n && i < EXTRADATA_MAX_REGIONS; ++i) {
        EXTRADATA_REGION& g = in.aRegions[i];
        g.nLeft = int32_t(list->atRect[i].ulLeft), g.nTop = int32_t(list->atRect[i].ulTop);
        g.nWidth = int32_t(list->atRect[i].ulWidth), g.nHeight = int32_t(list->atRect[i].ulHeight);
        g.nAngle = list->ausAngle[i];
        // The cap keeps the unsigned subtraction below from wrapping. Confidence 15 gives 0 / 15 =
        // 0, confidence 7 gives 80 / 15 = 5, and confidence 0 gives 150 / 15 = 10.
        const uint32_t conf = list->aucConfidence[i] > 15 ? 15u : list->aucConfidence[i];
        g.nScore = uint8_t((150u - 10u * conf) / 15u);
    }
}

MSP_ERROR_TYPE process(MSP_HANDLE h, void* msg, uint32_t) {
    FACE_DETECT_PRIVATE* p = priv(h);
    if (!h || !msg || !p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    ISS_ProfileLog2(FACE_PROFILE_IN, 0);
    // A node that is not started still reports the message, with its lists untouched, so that the
    // pipe can carry on with it.
    if (!p->bStarted) {
        ISS_ProfileLog2(FACE_PROFILE_OUT, 0);
        CamAlg_Report(h, MSP_DATA_EVENT, 0, msg);
        return MSP_ERROR_NONE;
    }
    auto* f = static_cast<BUFMGR_FRAME*>(CamAlg_Slot(msg, p->aOffsets[FACE_SLOT_FRAME]));
    // The two lists: the owner data's and the camera context's (the set's
    // copy of the owner data).
    CAM_ALG_CONTEXT* owner = CamAlg_ContextAt(msg, p->aOffsets[FACE_SLOT_OWNER]);
    CAM_ALG_CONTEXT* ctx = CamAlg_ContextAt(msg, p->aOffsets[FACE_SLOT_CONTEXT]);
    CAM_FACE_LIST* list = owner ? &owner->tFaces : nullptr;
    // Both counts are reset before the bypass test, so a message that gets no detection shows no
    // faces instead of old ones.
    if (list) list->ulCount = 0;
    if (ctx) ctx->tFaces.ulCount = 0;
    // The region list is this node's only while it detects: bypassed, the
    // copy keeps what the owner data had.
    if (!p->bBypass) put_regions(msg, p->aOffsets[FACE_SLOT_CONTEXT], nullptr);
    if (!p->bBypass && f) {
        if (open_provider(p) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
        MSP_BUFFER_TYPE in{}, out{};
        in.nPortIndex = 0, in.nNumPlanes = 2;
        // Plane 0 is the picture and plane 1 the scratch memory. The picture length is fixed at
        // 320 x 240 = 76800 bytes, whatever valid size the frame states.
        in.pBuffer[0] = f->pPlane[0], in.nAllocLen[0] = FD_PICTURE_WIDTH * FD_PICTURE_HEIGHT;
        in.nStride[0] = FD_PICTURE_WIDTH;
        in.pBuffer[1] = static_cast<uint8_t*>(p->pWorkArea), in.nAllocLen[1] = FACE_WORK_AREA_SIZE;
        in.nStride[1] = FACE_WORK_AREA_SIZE;
        out.nPortIndex = 1, out.nNumPlanes = 1;
        out.pBuffer[0] = reinterpret_cast<uint8_t*>(&p->tResults), out.nAllocLen[0] = sizeof p->tResults;
        out.nStride[0] = sizeof p->tResults;
        // The first call only hands over the picture; the second completes the pair, and the
        // provider runs the engine inside it, so tResults is filled on return. The provider keeps
        // the addresses of both records, so they must live until then.
        if (MSP_process(p->hFd, &in, 0) != MSP_ERROR_NONE || MSP_process(p->hFd, &out, 0) != MSP_ERROR_NONE) {
            NODE_ERR();
            return MSP_ERROR_FAIL;
        }
        CAM_FACE_LIST made;
        FD_MakeFaceList(&p->tResults, &made, f);
        if (list) *list = made;
        if (ctx) {
            // Copied field by field, unlike the whole assignment above, so anything else in
            // ctx->tFaces keeps its value.
            ctx->tFaces.ulCount = made.ulCount;
            memcpy(ctx->tFaces.atRect, made.atRect, sizeof made.atRect);
            memcpy(ctx->tFaces.aucConfidence, made.aucConfidence, sizeof made.aucConfidence);
            memcpy(ctx->tFaces.ausAngle, made.ausAngle, sizeof made.ausAngle);
            memcpy(ctx->tFaces.alPriority, made.alPriority, sizeof made.alPriority);
        }
        put_regions(msg, p->aOffsets[FACE_SLOT_CONTEXT], &made);
    }
    // Comes after the list is made, because FD_MakeFaceList still reads the frame's size and
    // window.
    release(p, msg, f);
    ISS_ProfileLog2(FACE_PROFILE_OUT, 0);
    CamAlg_Report(h, MSP_DATA_EVENT, 0, msg);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE deinit(MSP_HANDLE h) {
    FACE_DETECT_PRIVATE* p = priv(h);
    if (p) VKMM_OSAL_Free(p), static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

// The sign is tested first, since a negative value cast to unsigned would be huge and end up at
// hi. With hi = 320, -10 gives 0 and 400 gives 320.
uint32_t clamp_to(int32_t v, uint32_t hi) { return v < 0 ? 0u : uint32_t(v) > hi ? hi : uint32_t(v); }

}  // namespace

extern "C" {

// Turns the engine's centre-and-size results into rectangles. With a null argument it returns
// without touching the list, so a caller that passes an uninitialised list must make sure that all
// three pointers are set.
void FD_MakeFaceList(const FD_FACE_RESULTS* results, CAM_FACE_LIST* list, const BUFMGR_FRAME* frame) {
    if (!results || !list || !frame) return;
    memset(list, 0, sizeof *list);
    list->ulCount = results->usCount < FD_LIST_MAX ? results->usCount : FD_LIST_MAX;
    if (!list->ulCount) return;
    const uint32_t W = frame->nValidWidth, H = frame->nValidHeight;
    int32_t priority[FD_MAX_FACES];
    // usCount can exceed the entries present in atFaces, hence the limit. The loop further down
    // reads priority up to FD_LIST_MAX, which therefore must not be larger than FD_MAX_FACES.
    const uint32_t n = results->usCount < FD_MAX_FACES ? results->usCount : FD_MAX_FACES;
    for (uint32_t i = 0; i < n; ++i) {
        const FD_FACE& f = results->atFaces[i];
        const int32_t dx = int32_t(f.usCenterX) - int32_t(W >> 1), dy = int32_t(f.usCenterY) - int32_t(H >> 1);
        // Large faces near the centre rank highest, and vertical distance counts double. In a 320
        // x 240 copy, size 60 at (180, 150) gives 38400 - 400 - 1800 = 36200, while size 20 at (0,
        // 0) gives 12800 - 25600 - 28800 = -41600. The sum is unsigned and converted back to
        // signed at the end.
        priority[i] = int32_t(uint32_t(640u * f.usSize) - uint32_t(dx * dx) - uint32_t(2 * dy * dy));
    }
    const uint32_t refX = frame->tRefWindow[0], refY = frame->tRefWindow[1];
    const uint32_t refW = frame->tRefWindow[2], refH = frame->tRefWindow[3];
    for (uint32_t i = 0; i < list->ulCount; ++i) {
        const FD_FACE& f = results->atFaces[i];
        FD_FACE_LIST_RECT r;
        // A face over the edge is moved to the edge but keeps its size: centre x 20 with size 60
        // gives -10, so left becomes 0 and the width stays 60.
        r.ulLeft = clamp_to(int32_t(f.usCenterX) - int32_t(f.usSize / 2), W);
        r.ulTop = clamp_to(int32_t(f.usCenterY) - int32_t(f.usSize / 2), H);
        r.ulWidth = f.usSize < W ? f.usSize : W;
        r.ulHeight = f.usSize < H ? f.usSize : H;
        // Without a window the rectangle stays in the copy's coordinates; testing W and H also
        // prevents a division by zero. With a window at (100, 50) of 1280 x 960 and a 320 x 240
        // copy, top 70 becomes 50 + 70 x 960 / 240 = 330 and width 60 becomes 240. The 64-bit
        // products cannot overflow.
        if (refW && refH && W && H) {
            // From the copy's W x H into the window of the frame it was made from.
            r.ulLeft = refX + uint32_t(uint64_t(r.ulLeft) * refW / W), r.ulTop = refY + uint32_t(uint64_t(r.ulTop) * refH / H);
            r.ulWidth = uint32_t(uint64_t(r.ulWidth) * refW / W), r.ulHeight = uint32_t(uint64_t(r.ulHeight) * refH / H);
        }
        list->atRect[i] = r;
        list->aucConfidence[i] = uint8_t(f.usConfidence & 0xFFu);
        list->alPriority[i] = priority[i];
        list->ausAngle[i] = f.usAngle;
    }
}

MSP_ERROR_TYPE MSP_NODE_FACE_DETECT_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return MSP_ERROR_FAIL;
    auto* p = static_cast<FACE_DETECT_PRIVATE*>(VKMM_OSAL_Malloc(sizeof(FACE_DETECT_PRIVATE), 1, 4, 0, nullptr));
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    memset(p, 0, sizeof *p);
    p->bBypass = 1;
    default_params(p);
    h->pCompPrivate = p;
    // Has to come before the assignments below, which replace some of the defaults it sets.
    MSP_setDoNothingOps(h);
    h->open = open;
    h->control = control;
    h->process = process;
    h->config = config;
    h->deInit = deinit;
    return MSP_ERROR_NONE;
}

}  // extern "C"
