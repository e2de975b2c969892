// The camera configuration record of the image-processing nodes, made from
// the derived region that the use-case manager applies.
//
// What the host sets, and what the record takes from it:
// - OMX_IndexConfigCommonFrameStabilisation (derived byte 0x0C0C, set when
//   bStab is false): video stabilisation on while that byte is clear;
// - OMX_VK_IndexConfigExtraDataEnable for the region list 0x7F000005
//   (bit 4 of the extra-data type mask): the host asks for the detected
//   faces of every frame, so face detection runs;
// - OMX_IndexConfigFlashControl with red-eye reduction (flash-control
//   code 4): the red-eye stages of the capture pipes run.
// - OMX_VK_IndexConfigImagingStages (derived bytes 0x0CB0 to 0x0CB5): the
//   enable bytes of the parts the pipes' stages read: the enhancement's
//   GBCE and GLBCE enables (its mode byte the camera mode), the lens and
//   noise-filter part's noise-filter mode, LDC and chromatic-aberration
//   enables, the video noise filter's enable node.
// - OMX_VK_IndexParamCamSwitch68 (derived byte 0x0C0D, the capture
//   controls beside the stabilisation byte; a boolean set in Loaded):
//   motion-triggered capture, the stabilisation node's mode that measures
//   the camera's motion and traces an exposure proposal for it instead of
//   moving the window.
// The standby flags and the reduced margin have no host setting and stay
// off. The stabilisation input and output are the
// port-2 output (width and height as the port definition and the rotation
// gave them).
#include <stddef.h>
#include <string.h>

#include "OMX_Core.h"
#include "msp_node_glbce.h"
#include "msp_node_ldcnsf.h"
#include "msp_node_vnf.h"
#include "omx_cam_alg_context.h"
#include "sys_config.h"
#include "vkmm_osal.h"

namespace {

uint32_t word_at(const uint8_t* p, uint32_t off) {
    uint32_t v;
    memcpy(&v, p + off, 4);
    return v;
}

// The video noise filter's part from the derived region: the frame
// properties are the port-2 output node's (with the padding the filter's
// configuration update merged into it), the window the port-2 crop (the
// whole frame when there is none), the port-2 rotation, the camera mode,
// and the output-owner table the region's ownership table (its words from
// SYS_CONFIG_OWNERSHIP_TABLE, the one the camera's video node reads).
void fill_vnf(const uint8_t* sys, VNF_CAM_CONFIG* v) {
    const auto* port2 = reinterpret_cast<const TOOLS_VPROP*>(sys + SYS_CONFIG_NODE_PORT2_OUTPUT);
    memset(&v->tFrame, 0, sizeof v->tFrame);
    v->tFrame.tHeader.nParentOffset = CONF_NODE_ROOT_PARENT;
    v->tFrame.eFormat = port2->eFormat;
    v->tFrame.nWidth = port2->nWidth;
    v->tFrame.nHeight = port2->nHeight;
    v->tFrame.nStrideAlign = port2->nStrideAlign;
    const uint32_t cw = word_at(sys, SYS_CONFIG_PORT2_CROP_WIDTH), ch = word_at(sys, SYS_CONFIG_PORT2_CROP_HEIGHT);
    v->ulWindowWidth = cw ? cw : v->tFrame.nWidth;
    v->ulWindowHeight = ch ? ch : v->tFrame.nHeight;
    v->eRotation = sys[SYS_CONFIG_PORT2_ROTATION_CODE];
    v->ucMode = sys[SYS_CONFIG_CAMERA_MODE];
    v->pOwners = reinterpret_cast<LDCNSF_OWNER_TABLE*>(const_cast<uint8_t*>(sys) + SYS_CONFIG_OWNERSHIP_TABLE -
                                                       offsetof(LDCNSF_OWNER_TABLE, ahOwner));
}

// The video noise filter's part with its enable node, in one block.
struct VnfPart {
    VNF_CAM_CONFIG tConfig;
    VNF_ENABLE_NODE tEnable;
};

}  // namespace

extern "C" {

void OMX_CAM_FillAlgConfig(const uint8_t* pSysConfig, CAM_ALG_CONFIG* pConfig) {
    if (!pConfig) return;
    // The lens-distortion, noise-filter and enhancement parts are not the
    // derived region's.
    struct LDCNSF_CAM_CONFIG* ldc = pConfig->pLdcNsf;
    struct VNF_CAM_CONFIG* vnf = pConfig->pVnf;
    struct GLBCE_CAM_CONFIG* glbce = pConfig->pGlbce;
    struct VNF_CAM_CONFIG* vnfHeld = pConfig->pVnfHeld;
    memset(pConfig, 0, sizeof *pConfig);
    pConfig->pLdcNsf = ldc, pConfig->pVnf = vnf, pConfig->pGlbce = glbce, pConfig->pVnfHeld = vnfHeld;
    if (!pSysConfig) return;
    pConfig->bVidStab = pSysConfig[SYS_CONFIG_STABILISATION_OFF] == 0 ? 1 : 0;
    pConfig->bMtis = pSysConfig[SYS_CONFIG_CAPTURE_SWITCH68] != 0 ? 1 : 0;
    const uint32_t regions = 1u << (CAM_ALG_FACE_EXTRA_DATA_TYPE - 0x7F000001u);
    pConfig->bFaceDetect = (word_at(pSysConfig, SYS_CONFIG_EXTRA_DATA_MASK) & regions) ? 1 : 0;
    pConfig->bRedEye = pSysConfig[SYS_CONFIG_FLASH_MODE] == CAM_ALG_FLASH_RED_EYE ? 1 : 0;
    const uint32_t w = word_at(pSysConfig, SYS_CONFIG_PORT2_OUTPUT_WIDTH);
    const uint32_t h = word_at(pSysConfig, SYS_CONFIG_PORT2_OUTPUT_HEIGHT);
    pConfig->nStabInWidth = pConfig->nStabOutWidth = w;
    pConfig->nStabInHeight = pConfig->nStabOutHeight = h;
    // The stage switches reach the parts that exist; their other fields stay
    // (the lens part takes its preview geometry from port 2 as well).
    if (GLBCE_CAM_CONFIG* g = pConfig->pGlbce) {
        g->tSettings.bGbceEnable = pSysConfig[SYS_CONFIG_STAGE_GBCE];
        g->tSettings.bGlbceEnable = pSysConfig[SYS_CONFIG_STAGE_GLBCE];
        g->tSettings.ucMode = pSysConfig[SYS_CONFIG_CAMERA_MODE];
    }
    if (LDCNSF_CAM_CONFIG* l = pConfig->pLdcNsf) {
        // The preview stream the lens and noise-filter nodes correct: the
        // port-2 frame, corrected whole.
        memset(&l->tPreview, 0, sizeof l->tPreview);
        l->tPreview.eFormat = pSysConfig[SYS_CONFIG_PORT2_FRAME_FORMAT];
        l->tPreview.nWidth = l->ulWindowWidth = l->ulOutWidth = w;
        l->tPreview.nHeight = l->ulWindowHeight = l->ulOutHeight = h;
        l->ulOutX = l->ulOutY = 0;
        // The capture's main picture and thumbnail: the capture nodes run
        // on a coded capture, whose ports carry format 24.
        memset(&l->tCapMain, 0, sizeof l->tCapMain);
        l->tCapMain.eFormat = pSysConfig[SYS_CONFIG_PORT5_FRAME_FORMAT];
        l->tCapMain.nWidth = word_at(pSysConfig, SYS_CONFIG_PORT5_WIDTH);
        l->tCapMain.nHeight = word_at(pSysConfig, SYS_CONFIG_PORT5_HEIGHT);
        memset(&l->tCapThumb, 0, sizeof l->tCapThumb);
        l->tCapThumb.eFormat = pSysConfig[SYS_CONFIG_PORT3_FRAME_FORMAT];
        l->tCapThumb.nWidth = word_at(pSysConfig, SYS_CONFIG_PORT3_WIDTH);
        l->tCapThumb.nHeight = word_at(pSysConfig, SYS_CONFIG_PORT3_HEIGHT);
        l->ucNsfEnable = pSysConfig[SYS_CONFIG_STAGE_NSF];
        l->ucLdcEnable = pSysConfig[SYS_CONFIG_STAGE_LDC];
        l->ucCaEnable = pSysConfig[SYS_CONFIG_STAGE_CAC];
    }
    // The video noise filter's part is given to the nodes only while its
    // stage is on: the two-camera node has no enable byte to read and runs
    // on every frame it finds the part for.
    if (VNF_CAM_CONFIG* v = pConfig->pVnfHeld) {
        pConfig->pVnf = pSysConfig[SYS_CONFIG_STAGE_VNF] ? v : nullptr;
        if (pConfig->pVnf) fill_vnf(pSysConfig, v);
    }
    if (VNF_CAM_CONFIG* v = pConfig->pVnf) {
        if (v->pEnable) v->pEnable->ucEnable = pSysConfig[SYS_CONFIG_STAGE_VNF];
    }
}

int32_t OMX_CAM_MakeAlgParts(CAM_ALG_CONFIG* pConfig) {
    if (!pConfig) return OMX_ErrorBadParameter;
    if (!pConfig->pGlbce) {
        void* g = VKMM_OSAL_Malloc(sizeof(GLBCE_CAM_CONFIG), 1, 0, 0, nullptr);
        if (!g) return OMX_ErrorInsufficientResources;
        memset(g, 0, sizeof(GLBCE_CAM_CONFIG));
        pConfig->pGlbce = static_cast<GLBCE_CAM_CONFIG*>(g);
    }
    if (!pConfig->pLdcNsf) {
        void* l = VKMM_OSAL_Malloc(sizeof(LDCNSF_CAM_CONFIG), 1, 0, 0, nullptr);
        if (!l) return OMX_ErrorInsufficientResources;
        memset(l, 0, sizeof(LDCNSF_CAM_CONFIG));
        pConfig->pLdcNsf = static_cast<LDCNSF_CAM_CONFIG*>(l);
    }
    if (!pConfig->pVnfHeld) {
        auto* v = static_cast<VnfPart*>(VKMM_OSAL_Malloc(sizeof(VnfPart), 1, 4, 0, nullptr));
        if (!v) return OMX_ErrorInsufficientResources;
        memset(v, 0, sizeof *v);
        v->tEnable.tHeader.nParentOffset = CONF_NODE_ROOT_PARENT;
        v->tConfig.tFrame.tHeader.nParentOffset = CONF_NODE_ROOT_PARENT;
        v->tConfig.pEnable = &v->tEnable;
        pConfig->pVnfHeld = &v->tConfig;
    }
    return OMX_ErrorNone;
}

void OMX_CAM_FreeAlgParts(CAM_ALG_CONFIG* pConfig) {
    if (!pConfig) return;
    if (pConfig->pGlbce) VKMM_OSAL_Free(pConfig->pGlbce);
    pConfig->pGlbce = nullptr;
    if (pConfig->pLdcNsf) VKMM_OSAL_Free(pConfig->pLdcNsf);
    pConfig->pLdcNsf = nullptr;
    // The block begins with the part.
    if (pConfig->pVnfHeld) VKMM_OSAL_Free(pConfig->pVnfHeld);
    if (pConfig->pVnf == pConfig->pVnfHeld) pConfig->pVnf = nullptr;
    pConfig->pVnfHeld = nullptr;
}

}  // extern "C"
