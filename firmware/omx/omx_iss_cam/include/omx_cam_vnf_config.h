// The video noise filter's part of the camera configuration record
// (CAM_ALG_CONFIG.pVnf, the fields of VNF_CAM_CONFIG in msp_node_vnf.h),
// made from the derived region that the use-case manager applies.
#pragma once
#include <stdint.h>

#include "omx_cam_alg_context.h"

extern "C" {

// The part and the configuration nodes it points at (the filter's enable
// byte, the output-owner table), held by the use-case manager across the
// configurations it applies; opaque here.
struct CAM_VNF_PART;

// Makes the part when there is none yet (*ppPart null); without memory
// *ppPart stays null.
void OMX_CAM_MakeVnfConfig(struct CAM_VNF_PART** ppPart);

// Fills the part from a derived region (SYS_CONFIG, the bytes at its
// positions) and points the record at it. The enable byte and the owner
// table keep what they hold: no derived field writes them, and an owner's
// claim lasts as long as the part. A null region, record or part leaves the
// record's part null (the filter's nodes then pass frames on).
void OMX_CAM_FillVnfConfig(const uint8_t* pSysConfig, struct CAM_VNF_PART* pPart, CAM_ALG_CONFIG* pConfig);

// Frees the part (*ppPart becomes null) and clears the record's pointer to
// it, when the record points there.
void OMX_CAM_FreeVnfConfig(struct CAM_VNF_PART** ppPart, CAM_ALG_CONFIG* pConfig);

}  // extern "C"
