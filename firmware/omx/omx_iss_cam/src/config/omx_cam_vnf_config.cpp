// The video noise filter's part of the camera configuration record, made
// from the derived region that the use-case manager applies.
//
// What the part takes from the derived region:
// - frame properties: the port-2 output's frame format code and its width
//   and height (already turned for a quarter-turn rotation);
// - window: the port-2 output crop's width and height, or the whole output
//   when the crop is 0;
// - rotation: the port-2 rotation code;
// - mode byte: the camera mode (10, the video use case, selects the
//   filter's tuning use case).
// The enable byte and the output-owner table are configuration nodes of the
// part's own: no derived field writes them, so they keep what they hold
// from one configuration to the next (an owner's claim stays made).
//
// Every node of the part is a root of its own: its header's parent link is
// all ones and the word before it is 0 (no tree above), so a node that
// marks one of them changed stays inside the part.
#include "omx_cam_vnf_config.h"

#include <stddef.h>
#include <string.h>

#include "msp_node_vnf.h"
#include "sys_config.h"
#include "vkmm_osal.h"

extern "C" {

struct CAM_VNF_PART {
    uint32_t nFrameLink;  // 0: the frame properties have no tree above
    VNF_CAM_CONFIG tConfig;
    uint32_t nEnableLink;
    VNF_ENABLE_NODE tEnable;
    uint32_t nOwnersLink;
    LDCNSF_OWNER_TABLE tOwners;
};

}  // extern "C"

static_assert(offsetof(CAM_VNF_PART, tConfig) == offsetof(CAM_VNF_PART, nFrameLink) + 4 &&
                  offsetof(VNF_CAM_CONFIG, tFrame) == 0,
              "the frame properties' link word lies right before their header");
static_assert(offsetof(CAM_VNF_PART, tEnable) == offsetof(CAM_VNF_PART, nEnableLink) + 4 &&
                  offsetof(CAM_VNF_PART, tOwners) == offsetof(CAM_VNF_PART, nOwnersLink) + 4,
              "each node's link word lies right before its header");

namespace {

uint32_t word_at(const uint8_t* p, uint32_t off) {
    uint32_t v;
    memcpy(&v, p + off, 4);
    return v;
}

void lay_root(CONF_NODE_HEADER* h) {
    h->nChangeCounter = 1;
    h->nParentOffset = CONF_NODE_ROOT_PARENT;
}

CAM_VNF_PART* new_part() {
    auto* part = static_cast<CAM_VNF_PART*>(VKMM_OSAL_Malloc(sizeof(CAM_VNF_PART), 1, 4, 0, nullptr));
    if (!part) return nullptr;
    memset(part, 0, sizeof *part);
    lay_root(&part->tConfig.tFrame.tHeader);
    lay_root(&part->tEnable.tHeader);
    lay_root(&part->tOwners.tHeader);
    part->tConfig.pEnable = &part->tEnable;
    part->tConfig.pOwners = &part->tOwners;
    return part;
}

}  // namespace

extern "C" {

void OMX_CAM_MakeVnfConfig(CAM_VNF_PART** ppPart) {
    if (ppPart && !*ppPart) *ppPart = new_part();
}

void OMX_CAM_FillVnfConfig(const uint8_t* pSysConfig, CAM_VNF_PART* part, CAM_ALG_CONFIG* pConfig) {
    if (!pConfig) return;
    pConfig->pVnf = nullptr;
    if (!pSysConfig || !part) return;
    VNF_CAM_CONFIG& g = part->tConfig;
    TOOLS_VPROP& f = g.tFrame;
    f.eFormat = AIBH_FORMAT(pSysConfig[SYS_CONFIG_PORT2_FRAME_FORMAT]);
    f.nWidth = word_at(pSysConfig, SYS_CONFIG_PORT2_OUTPUT_WIDTH);
    f.nHeight = word_at(pSysConfig, SYS_CONFIG_PORT2_OUTPUT_HEIGHT);
    f.nStrideAlign = 0;
    CONF_MNG_MarkNodeChanged(&f.tHeader);
    const uint32_t cw = word_at(pSysConfig, SYS_CONFIG_PORT2_CROP_WIDTH);
    const uint32_t ch = word_at(pSysConfig, SYS_CONFIG_PORT2_CROP_HEIGHT);
    g.ulWindowWidth = cw ? cw : f.nWidth;
    g.ulWindowHeight = ch ? ch : f.nHeight;
    g.eRotation = pSysConfig[SYS_CONFIG_PORT2_ROTATION_CODE];
    g.ucMode = pSysConfig[SYS_CONFIG_CAMERA_MODE];
    g.pEnable = &part->tEnable;
    g.pOwners = &part->tOwners;
    pConfig->pVnf = &g;
}

void OMX_CAM_FreeVnfConfig(CAM_VNF_PART** ppPart, CAM_ALG_CONFIG* pConfig) {
    if (!ppPart || !*ppPart) return;
    if (pConfig && pConfig->pVnf == &(*ppPart)->tConfig) pConfig->pVnf = nullptr;
    VKMM_OSAL_Free(*ppPart);
    *ppPart = nullptr;
}

}  // extern "C"
