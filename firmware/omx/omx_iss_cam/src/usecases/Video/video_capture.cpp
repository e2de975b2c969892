// "MSP.OMX_CAM.UC.VIDEO": preview with face detection and 3A,
// stabilisation and lens-distortion correction with noise filtering,
// filling ports 2, 3 and 4.
#include <string.h>

#include "../uc_single_pipe.h"
#include "omx_cam_rows.h"
#include "omx_iss_cam_private.h"
#include "sys_config.h"

using ucsingle::kActive;

namespace {

uint32_t kIssParam[] = {0x100020D, 0, 0x8, 0x18, 0x20, 0x28, 0x30, 0x48, 0x50, 0x38, 0x40, 0xFFFFFFFF, 0x58, 0x60};
uint32_t kStabParam[] = {0, 0x8, 0x18, 0x38, 0x58};
// 0x20 and 0x58 are the slots of ports 2 and 4 (entries 4 and 11 times 8). Port 3's slot, 0x30 for
// entry 6, stands in kIssParam alone.
uint32_t kLdcParam[] = {0, 0, 0x8, 0x18, 0x20, 0x58};
uint32_t kExtraParam[] = {0, 0, 0x8, 0x20, 0x48, 0x50, 0x40};
uint32_t kFaceParam[] = {0, 0x8, 0x28, 0x58};
uint32_t k3AParam[] = {0, 0x8, 0x18, 0x48, 0x50, 0x40, 0x58, 0x60, 0x1};
void* kIssCell = kIssParam;
void* kStabCell = kStabParam;
void* kLdcCell = kLdcParam;
void* kExtraCell = kExtraParam;
void* kFaceCell = kFaceParam;
void* k3ACell = k3AParam;
PIPE_MNG_TASK_PARAMS kIssTask{0x1000, 8, &kIssCell};
PIPE_MNG_TASK_PARAMS kStabTask{0x1000, 5, &kStabCell};
PIPE_MNG_TASK_PARAMS kLdcTask{0x4000, 5, &kLdcCell};
PIPE_MNG_TASK_PARAMS kExtraTask{0x2000, 5, &kExtraCell};
PIPE_MNG_TASK_PARAMS kFaceTask{0x1000, 5, &kFaceCell};
PIPE_MNG_TASK_PARAMS k3ATask{0x4000, 2, &k3ACell};

extern PIPE_MNG_NODE_DESC VidIss, VidStab, VidLDCVNF, VidExtraData, VidFaceDetect, Vid3A;
PIPE_MNG_LINK kIssIn[] = {{PIPE_MNG_PIPE_INPUT, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
// Two rows for one source: the stabiliser takes outputs 0 and 1 of VidIss, which is why kIssOut
// has two rows. kIssNext still names VidStab once.
PIPE_MNG_LINK kStabIn[] = {{&VidIss, 0, 1, 0}, {&VidIss, 1, 0, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kLdcIn[] = {{&VidStab, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
// Joins the picture branch (VidStab, VidLDCVNF) and the 3A branch (VidFaceDetect, Vid3A), so a set
// is complete only when both have delivered.
PIPE_MNG_LINK kExtraIn[] = {{&VidLDCVNF, 0, 1, 0}, {&Vid3A, 0, 0, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kFaceIn[] = {{&VidIss, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK k3AIn[] = {{&VidFaceDetect, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_NODE_DESC* kIssNext[] = {&VidStab, &VidFaceDetect, nullptr};
PIPE_MNG_NODE_DESC* kStabNext[] = {&VidLDCVNF, nullptr};
PIPE_MNG_NODE_DESC* kLdcNext[] = {&VidExtraData, nullptr};
PIPE_MNG_NODE_DESC* kFaceNext[] = {&Vid3A, nullptr};
PIPE_MNG_NODE_DESC* k3ANext[] = {&VidExtraData, nullptr};
PIPE_MNG_NODE_DESC* kNoNext[] = {nullptr};
PIPE_MNG_OUTPUT kIssOut[] = {{0, 0, 0}, {1, 2, 0}, {0xFF, 4, 0}};
PIPE_MNG_OUTPUT kOut[] = {{0, 3, 0}, {0xFF, 4, 0}};
// Mask 0x40 is set on this last node only, and the three port rows name it; no port's frame is
// released while a branch is still at work.
PIPE_MNG_OUTPUT kExtraOut[] = {{0, 3, 0x40}, {0xFF, 4, 0}};
PIPE_MNG_OUTPUT k3AOut[] = {{0, 2, 0}, {2, 0, 0x8}, {0xFF, 4, 0}};

PIPE_MNG_NODE_DESC VidIss{"MSP.NODE.VIDEO", "VidIss", &kActive, &kIssTask, kIssIn, kIssNext, kIssOut, 2, 0};
PIPE_MNG_NODE_DESC VidStab{"MSP.NODE.VIDEO_STAB", "VidStab", &kActive, &kStabTask, kStabIn, kStabNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC VidLDCVNF{"MSP.NODE.LDCVNF", "VidLDCVNF", &kActive, &kLdcTask, kLdcIn, kLdcNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC VidExtraData{"MSP.NODE.EXTRADATA", "VidExtraData", &kActive, &kExtraTask, kExtraIn, kNoNext,
                                kExtraOut, 1, 0};
PIPE_MNG_NODE_DESC VidFaceDetect{"MSP.NODE.FACE_DETECT", "VidFaceDetect", &kActive, &kFaceTask, kFaceIn, kFaceNext,
                                 kOut, 1, 0};
PIPE_MNG_NODE_DESC Vid3A{"MSP.NODE.3A", "Vid3A", &kActive, &k3ATask, k3AIn, k3ANext, k3AOut, 2, 0};

const UCWP_POOL kPools[] = {{2, 0x99C700}, {2, 0x19600}, {3, 0x622400}, {3, 0x25900}, {0, 0}};

// The client reconfigures port 2 when its stride is not the preview's.
MSP_ERROR_TYPE preview_stride_check(UCWP_BLOCK* d, CONF_NODE_HEADER*, CONF_NODE_HEADER* pNew) {
    // The owner is needed for the event below, so a block without one fails here, even when the
    // strides would agree.
    if (d == nullptr || pNew == nullptr || d->hOwner == nullptr) return MSP_ERROR_FAIL;
    const uint8_t* root = reinterpret_cast<const uint8_t*>(pNew);
    // Both strides come from the new tree: the client's value from port 2's definition row, the
    // derived one from the region at SYS_CONFIG_OFFSET. memcpy reads them without relying on the
    // alignment of a byte offset.
    const camrows::Place pl = camrows::param_place(OMX_IndexParamPortDefinition, 2);
    uint32_t stride = 0, preview = 0;
    memcpy(&stride, root + pl.value + offsetof(OMX_PARAM_PORTDEFINITIONTYPE, format.video.nStride), 4);
    memcpy(&preview, root + SYS_CONFIG_OFFSET + SYS_CONFIG_PORT2_STRIDE, 4);
    // Equal strides end the check quietly. With 1920 in the port definition and 2048 derived, the
    // event goes out; once the client has set 2048, the next check is silent. The hook itself
    // changes neither value.
    if (stride == preview) return MSP_ERROR_NONE;
    auto* p = static_cast<OMX_CAM_PRIVATE*>(static_cast<OMX_COMPONENTTYPE*>(d->hOwner)->pComponentPrivate);
    // The first data word is the port number, 2. A missing private record or callback skips the
    // report, and the change still succeeds.
    if (p && p->tBase.fpEventReport) p->tBase.fpEventReport(d->hOwner, OMX_EventPortSettingsChanged, 2, 0, nullptr);
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

// One pipe row, then the null root that ends the table. Only port 2 has the wait rule; ports 3 and
// 4 are entered as UCWP_PORT_NOWAIT.
UC_PIPE_DESC UC_VIDEO_PIPES[] = {
    {&VidIss, 0x40, kPools, 0,
     {ucsingle::port(2, UCWP_PORT_WAIT, 0x40, 4), ucsingle::port(3, UCWP_PORT_NOWAIT, 0x40, 6),
      ucsingle::port(4, UCWP_PORT_NOWAIT, 0x40, 11)}},
    {nullptr, 0, nullptr, 1, {}},
};

MSP_ERROR_TYPE MSP_OMX_CAM_UC_VIDEO_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    // The stride check runs as the changed hook; store_owner fills the extension word, while the
    // check reads the owner from the block's hOwner.
    return ucsingle::init_use_case(h, UC_VIDEO_PIPES, preview_stride_check, ucsingle::store_owner);
}

}  // extern "C"
