// "MSP.OMX_CAM.UC.IMAGE_HIGH_SPEED_TEMPORAL_BRACKETING": the high-speed
// still capture. Pipe 0 shows the preview (ports 2 and 4); pipe 1 captures
// frame after frame: the high-speed raw capture, raw to JPEG with its
// rearrangement, the ISP thumbnail and its JPEG, face detection and 3A on
// the thumbnail, with the post-view on port 2 (mask 0x80) and the capture
// on ports 5, 3 and 4 (mask 0x100). Setting capturing switches to pipe 1;
// the capture runs until the host clears capturing. The use case holds the
// accelerator's SL2 memory from its open to its close.
#define VKMM_OSAL_TRACE_FILE "src/usecases/ImageHighSpeedTemporalBracketing/hs_image_capture.c"

#include "../StillCapture/still_capture.h"
#include "omx_iss_cam_private.h"
#include "vkmm_osal.h"

using ucsingle::kActive;

#define HS_GRP VKMM_OSAL_TRACEGRP_CAMPIPE

namespace {

// ---- pipe 0: preview ------------------------------------------------------------------------

uint32_t kPrvIssParam[] = {0x101020D, 0, 0x8, 0x18, 0x20, 0x28, 0x30, 0x48, 0x50, 0x38, 0x40, 0xFFFFFFFF, 0x58, 0x60};
uint32_t kPrvFaceParam[] = {0, 0x8, 0x28, 0x58};
uint32_t kPrv3AParam[] = {0, 0x8, 0x18, 0x48, 0x50, 0x40, 0x58, 0x60, 0};
uint32_t kPrvExtraParam[] = {0, 0, 0x8, 0x20, 0x48, 0x50, 0x40};
void* kPrvIssCell = kPrvIssParam;
void* kPrvFaceCell = kPrvFaceParam;
void* kPrv3ACell = kPrv3AParam;
void* kPrvExtraCell = kPrvExtraParam;
// The double indirection runs from task to cell to list, so the cell has to stay in place and
// cannot be replaced by a temporary.
PIPE_MNG_TASK_PARAMS kPrvIssTask{0x1000, 5, &kPrvIssCell};
PIPE_MNG_TASK_PARAMS kPrvFaceTask{0x1000, 5, &kPrvFaceCell};
PIPE_MNG_TASK_PARAMS kPrv3ATask{0x8000, 5, &kPrv3ACell};
PIPE_MNG_TASK_PARAMS kPrvExtraTask{0x2000, 5, &kPrvExtraCell};

// The graph tables and the node definitions refer to each other, so the nodes are declared before
// either can be written.
extern PIPE_MNG_NODE_DESC PrvHsIss, PrvHsFaceDetect, PrvHs3A, PrvHsExtraData;
PIPE_MNG_LINK kPrvIssIn[] = {{PIPE_MNG_PIPE_INPUT, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kPrvFaceIn[] = {{&PrvHsIss, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kPrv3AIn[] = {{&PrvHsFaceDetect, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
// PrvHsExtraData is the join of the preview: it takes the frame straight from PrvHsIss and the
// result that reaches PrvHs3A by way of face detection. In this list, as in the other input lists
// here, exactly one link has 1 in its third field, and the entry with a null node ends the list.
PIPE_MNG_LINK kPrvExtraIn[] = {{&PrvHsIss, 0, 1, 0}, {&PrvHs3A, 0, 0, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_NODE_DESC* kPrvIssNext[] = {&PrvHsFaceDetect, &PrvHsExtraData, nullptr};
PIPE_MNG_NODE_DESC* kPrvFaceNext[] = {&PrvHs3A, nullptr};
PIPE_MNG_NODE_DESC* kPrv3ANext[] = {&PrvHsExtraData, nullptr};
// Shared by the last node of each pipe, PrvHsExtraData and CapHSExtraDataCapPort.
PIPE_MNG_NODE_DESC* kNoNext[] = {nullptr};
PIPE_MNG_OUTPUT kPrvIssOut[] = {{0, 0, 0}, {1, 2, 0}, {0xFF, 4, 0}};
PIPE_MNG_OUTPUT kPrv3AOut[] = {{0, 3, 0}, {2, 0, 0x8}, {0xFF, 4, 0}};
PIPE_MNG_OUTPUT kPrvExtraOut[] = {{0, 2, 0x40}, {0xFF, 4, 0}};
// Used by nodes of both pipes that have a single output 0 and no port mask, from PrvHsFaceDetect
// to CapHS_Rearrenge. An edit here changes the preview and the capture together, so a node that
// needs another setting needs its own table.
PIPE_MNG_OUTPUT kOut[] = {{0, 3, 0}, {0xFF, 4, 0}};

PIPE_MNG_NODE_DESC PrvHsIss{"MSP.NODE.VIDEO", "PrvHsIss", &kActive, &kPrvIssTask, kPrvIssIn, kPrvIssNext, kPrvIssOut,
                            2, 0};
PIPE_MNG_NODE_DESC PrvHsFaceDetect{"MSP.NODE.FACE_DETECT", "PrvHsFaceDetect", &kActive, &kPrvFaceTask, kPrvFaceIn,
                                   kPrvFaceNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC PrvHs3A{"MSP.NODE.3A", "PrvHs3A", &kActive, &kPrv3ATask, kPrv3AIn, kPrv3ANext, kPrv3AOut, 2, 0};
PIPE_MNG_NODE_DESC PrvHsExtraData{"MSP.NODE.EXTRADATA", "PrvHsExtraData", &kActive, &kPrvExtraTask, kPrvExtraIn,
                                  kNoNext, kPrvExtraOut, 1, 0};

const UCWP_POOL kPrvPools[] = {{2, 0x99C700}, {2, 0x2980}, {3, 0x25900}, {0, 0}};

// ---- pipe 1: capture ------------------------------------------------------------------------

uint32_t kRawImgParam[] = {0, 0x8, 0x18, 0x78, 0x80};
uint32_t kRawToJpgParam[] = {0x202, 0, 0x8, 0x18, 0x20, 0x28, 0x30, 0x38, 0x40, 0x60, 0x68, 0x78};
uint32_t kIspThumbParam[] = {0x20D, 0, 0x8, 0x28, 0x48, 0x50, 0x58, 0x78};
uint32_t kJpgThumbParam[] = {0, 0x8, 0x48, 0x38, 0x78, 0x80};
uint32_t kExtraParam[] = {0, 0, 0x8, 0x30, 0x60, 0x68, 0x70};
uint32_t kExtraCapPortParam[] = {0, 0, 0x8, 0x40, 0x60, 0x68, 0x70};
uint32_t kFaceParam[] = {0, 0x8, 0x58, 0x78};
uint32_t kRearrangeParam[] = {0x38, 0x78};
uint32_t kCap3AParam[] = {0, 0x8, 0x28, 0x60, 0x68, 0x70, 0x78, 0x80, 0x2};
void* kRawImgCell = kRawImgParam;
void* kRawToJpgCell = kRawToJpgParam;
void* kIspThumbCell = kIspThumbParam;
void* kJpgThumbCell = kJpgThumbParam;
void* kExtraCell = kExtraParam;
void* kExtraCapPortCell = kExtraCapPortParam;
void* kFaceCell = kFaceParam;
void* kRearrangeCell = kRearrangeParam;
void* kCap3ACell = kCap3AParam;
PIPE_MNG_TASK_PARAMS kRawImgTask{0x1000, 5, &kRawImgCell};
PIPE_MNG_TASK_PARAMS kRawToJpgTask{0x1000, 5, &kRawToJpgCell};
PIPE_MNG_TASK_PARAMS kIspThumbTask{0x1000, 5, &kIspThumbCell};
PIPE_MNG_TASK_PARAMS kJpgThumbTask{0x1000, 5, &kJpgThumbCell};
PIPE_MNG_TASK_PARAMS kExtraTask{0x2000, 5, &kExtraCell};
PIPE_MNG_TASK_PARAMS kExtraCapPortTask{0x2000, 5, &kExtraCapPortCell};
PIPE_MNG_TASK_PARAMS kFaceTask{0x1000, 5, &kFaceCell};
PIPE_MNG_TASK_PARAMS kRearrangeTask{0x1000, 5, &kRearrangeCell};
// This task has 3 in its second field, where the other tasks of both pipes have 5.
PIPE_MNG_TASK_PARAMS kCap3ATask{0x8000, 3, &kCap3ACell};

// Here the early declaration also serves a real cycle: CapHS_RawImg takes an input from
// CapHS_JPG_Thumb, which lies downstream of it.
extern PIPE_MNG_NODE_DESC CapHS_RawImg, CapHS_RawToJPG, CapHS_ISP_Thumb, CapHS_JPG_Thumb, CapHsExtraData,
    CapHSExtraDataCapPort, CapHsFaceDetect, CapHS_Rearrenge, CapHS_3A;

// The thumbnail's JPEG feeds back into the root with one initial token, so
// that one capture set runs through the raw stages at a time.
PIPE_MNG_LINK kRawImgIn[] = {{PIPE_MNG_PIPE_INPUT, 0, 1, 0}, {&CapHS_JPG_Thumb, 0, 0, 1}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kRawToJpgIn[] = {{&CapHS_RawImg, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
// The second field names the output of the source node. Output 4 of CapHS_RawToJPG goes to this
// node, to CapHS_3A and, by its mask 0x80, to port 2, so a change to that output touches all
// three.
PIPE_MNG_LINK kIspThumbIn[] = {{&CapHS_RawToJPG, 4, 1, 0}, {nullptr, 0xFF, 2, 0}};
// Joins the thumbnail from CapHS_ISP_Thumb with output 3 of CapHS_RawToJPG, the same output that
// CapHS_Rearrenge reads.
PIPE_MNG_LINK kJpgThumbIn[] = {{&CapHS_ISP_Thumb, 0, 1, 0}, {&CapHS_RawToJPG, 3, 0, 0}, {nullptr, 0xFF, 2, 0}};
// The four side results of one capture meet here: the rearrangement, the faces, the thumbnail's
// JPEG and 3A. Nothing from the capture reaches ports 5, 3 and 4 except through this node.
PIPE_MNG_LINK kExtraIn[] = {{&CapHS_Rearrenge, 0, 0, 0},
                            {&CapHsFaceDetect, 0, 0, 0},
                            {&CapHS_JPG_Thumb, 0, 1, 0},
                            {&CapHS_3A, 0, 0, 0},
                            {nullptr, 0xFF, 2, 0}};
// The two extra-data nodes run in series, and only this second one has the port mask 0x100.
PIPE_MNG_LINK kExtraCapPortIn[] = {{&CapHsExtraData, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kFaceIn[] = {{&CapHS_ISP_Thumb, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kRearrangeIn[] = {{&CapHS_RawToJPG, 3, 1, 0}, {nullptr, 0xFF, 2, 0}};
// 3A is fed by CapHS_RawToJPG directly, so it runs beside the thumbnail stage and does not depend
// on its output.
PIPE_MNG_LINK kCap3AIn[] = {{&CapHS_RawToJPG, 4, 1, 0}, {nullptr, 0xFF, 2, 0}};

PIPE_MNG_NODE_DESC* kRawImgNext[] = {&CapHS_RawToJPG, nullptr};
PIPE_MNG_NODE_DESC* kRawToJpgNext[] = {&CapHS_ISP_Thumb, &CapHS_JPG_Thumb, &CapHS_Rearrenge, &CapHS_3A, nullptr};
PIPE_MNG_NODE_DESC* kIspThumbNext[] = {&CapHS_JPG_Thumb, &CapHsFaceDetect, nullptr};
// The second entry is the other end of the feedback link in kRawImgIn, and both must stay in step.
// The token returns from this node and not from CapHsExtraData, so the rearrangement, face
// detection and 3A of one set are outside the loop and do not hold back the next raw capture.
PIPE_MNG_NODE_DESC* kJpgThumbNext[] = {&CapHsExtraData, &CapHS_RawImg, nullptr};
PIPE_MNG_NODE_DESC* kExtraNext[] = {&CapHSExtraDataCapPort, nullptr};
// Shared by face detection, the rearrangement and 3A, whose only successor is the join.
PIPE_MNG_NODE_DESC* kToExtraNext[] = {&CapHsExtraData, nullptr};

// The entries are numbered 3 and 4, to match the links that read them, yet the node gives 2 as its
// output count: the count is the number of entries before 0xFF, not the highest index plus one.
PIPE_MNG_OUTPUT kRawToJpgOut[] = {{3, 1, 0}, {4, 2, 0x80}, {0xFF, 4, 0}};
PIPE_MNG_OUTPUT kExtraCapPortOut[] = {{0, 3, 0x100}, {0xFF, 4, 0}};
PIPE_MNG_OUTPUT kCap3AOut[] = {{0, 2, 0}, {5, 0, 0x8}, {0xFF, 4, 0}};

// Root of pipe 1, named as such in the pipe table. It has two inputs, the pipe input and the
// returning token.
PIPE_MNG_NODE_DESC CapHS_RawImg{"MSP.NODE.HS_CAPTURE", "CapHS_RawImg", &kActive, &kRawImgTask, kRawImgIn,
                                kRawImgNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC CapHS_RawToJPG{"MSP.NODE.HS_RAWTOJPG", "CapHS_RawToJPG", &kActive, &kRawToJpgTask, kRawToJpgIn,
                                  kRawToJpgNext, kRawToJpgOut, 2, 0};
PIPE_MNG_NODE_DESC CapHS_ISP_Thumb{"MSP.NODE.HS_THUMB", "CapHS_ISP_Thumb", &kActive, &kIspThumbTask, kIspThumbIn,
                                   kIspThumbNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC CapHS_JPG_Thumb{"MSP.NODE.HS_JPGE_THUMB", "CapHS_JPG_Thumb", &kActive, &kJpgThumbTask,
                                   kJpgThumbIn, kJpgThumbNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC CapHsExtraData{"MSP.NODE.EXTRADATA", "CapHsExtraData", &kActive, &kExtraTask, kExtraIn, kExtraNext,
                                  kOut, 1, 0};
PIPE_MNG_NODE_DESC CapHSExtraDataCapPort{"MSP.NODE.EXTRADATA", "CapHSExtraDataCapPort", &kActive, &kExtraCapPortTask,
                                         kExtraCapPortIn, kNoNext, kExtraCapPortOut, 1, 0};
PIPE_MNG_NODE_DESC CapHsFaceDetect{"MSP.NODE.FACE_DETECT", "CapHsFaceDetect", &kActive, &kFaceTask, kFaceIn,
                                   kToExtraNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC CapHS_Rearrenge{"MSP.NODE.HS_REARRANGE", "CapHS_Rearrenge", &kActive, &kRearrangeTask,
                                   kRearrangeIn, kToExtraNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC CapHS_3A{"MSP.NODE.3A", "CapHS_3A", &kActive, &kCap3ATask, kCap3AIn, kToExtraNext, kCap3AOut, 2,
                            0};

// Each entry before the {0, 0} end mark has 1 in its first field, where the preview pools have 2,
// 2 and 3.
const UCWP_POOL kCapPools[] = {{1, 0x1741900}, {1, 0x4000}, {1, 0x800100}, {1, 0xCA900}, {1, 0x25900}, {0, 0}};

// ---- hooks ----------------------------------------------------------------------------------------

MSP_ERROR_TYPE capture_changed(UCWP_BLOCK* d, CONF_NODE_HEADER* pOld, CONF_NODE_HEADER* pNew) {
    // Fits the shared still-capture control to the hook's three arguments; the fixed false is the
    // only thing added here.
    return stillcap::capture_control(d, pOld, pNew, false);
}

// Takes SL2 through the component's resource-manager client.
MSP_ERROR_TYPE hs_open(UCWP_BLOCK* d, OMX_HANDLETYPE* pOwner) {
    // The owner is stored first because hs_close finds the component through d->hOwner.
    if (stillcap::store_owner(d, pOwner) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    OMX_CAM_PRIVATE* p = OMX_CAM_PrivateOf(*pOwner);
    uint32_t bits = CAMRESMGR_RES_SL2;
    // The null test must come first, as it keeps a null pointer from reaching the resource
    // manager. Both failures share one trace and one result.
    if (p == nullptr || CAMRESMGR_open(p, &bits) != OMX_ErrorNone) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(HS_GRP);
        return MSP_ERROR_FAIL;
    }
    // The open call received the address of bits and may have changed it, so the request is set
    // again before the acquire.
    bits = CAMRESMGR_RES_SL2;
    // A failure here returns with the resource-manager handle still open. Freeing it is left to
    // hs_close, which skips the release when the SL2 bit is not held.
    if (CAMRESMGR_acquire(p, &bits) != OMX_ErrorNone) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(HS_GRP);
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

// Gives SL2 back: released when it is still held (an acquire that failed,
// or a pre-emption, left nothing to release), and its handle freed in any
// case, so that the next open starts from nothing.
MSP_ERROR_TYPE hs_close(UCWP_BLOCK* d) {
    // Covers a null block and a block whose owner was never stored; both end as a null p and fail
    // before the resource manager is touched.
    OMX_CAM_PRIVATE* p = d && d->hOwner ? OMX_CAM_PrivateOf(d->hOwner) : nullptr;
    if (p == nullptr) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(HS_GRP);
        return MSP_ERROR_FAIL;
    }
    // Collects the result so that a failed release does not stop the close below.
    MSP_ERROR_TYPE r = MSP_ERROR_NONE;
    uint32_t bits = CAMRESMGR_RES_SL2;
    // The held bit is tested before the call, so release runs only for SL2 that is still held. If
    // the bit is clear, r stays MSP_ERROR_NONE and the code goes straight on to the close, so a
    // pre-empted use case can still close with success.
    if ((p->nHeldResources & CAMRESMGR_RES_SL2) != 0 && CAMRESMGR_release(p, &bits) != OMX_ErrorNone) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(HS_GRP);
        r = MSP_ERROR_FAIL;
    }
    bits = CAMRESMGR_RES_SL2;
    // Reached whether the release was skipped, succeeded or failed. If both calls fail, two traces
    // are written and one failure is returned.
    if (CAMRESMGR_close(p, &bits) != OMX_ErrorNone) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(HS_GRP);
        r = MSP_ERROR_FAIL;
    }
    return r;
}

}  // namespace

extern "C" {

// The order gives the pipe numbers: 0 is the preview, 1 the capture. Ports 2 and 4 appear in both
// with different masks, so what they deliver depends on the running pipe: port 2 takes 0x40 from
// PrvHsExtraData in the preview, and 0x80 from output 4 of CapHS_RawToJPG in the capture. Output 0
// of CapHSExtraDataCapPort, with 0x100, serves ports 5, 3 and 4 at once. A mask changed here must
// also change in the node's output table.
UC_PIPE_DESC UC_IMAGE_HIGH_SPEED_TEMPORAL_BRACKETING_PIPES[] = {
    {&PrvHsIss, 0x40, kPrvPools, 0,
     {ucsingle::port(2, UCWP_PORT_WAIT, 0x40, 4), ucsingle::port(4, UCWP_PORT_NOWAIT, 0x40, 11)}},
    {&CapHS_RawImg, 0x100, kCapPools, 0,
     {ucsingle::port(2, UCWP_PORT_WAIT, 0x80, 6), ucsingle::port(5, UCWP_PORT_FORCEWAIT, 0x100, 8),
      ucsingle::port(3, UCWP_PORT_NOWAIT, 0x100, 10), ucsingle::port(4, UCWP_PORT_NOWAIT, 0x100, 15)}},
    {nullptr, 0, nullptr, 1, {}},
};

// The default data hook stays: the high-speed capture never ends itself.
MSP_ERROR_TYPE MSP_OMX_CAM_UC_IMAGE_HIGH_SPEED_TEMPORAL_BRACKETING_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    // hs_open and hs_close go in as a pair, since the close undoes what the open took. The profile
    // argument is not used.
    return stillcap::init_use_case(h, UC_IMAGE_HIGH_SPEED_TEMPORAL_BRACKETING_PIPES, capture_changed, hs_open,
                                   hs_close, nullptr, nullptr);
}

}  // extern "C"
