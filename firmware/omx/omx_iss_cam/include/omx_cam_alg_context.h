// The camera context of the image-processing pipe nodes (stabilisation,
// face detection, the red-eye stages): the block of the owner data
// (OWNER_DATA.tCamera, omx_iss_cam.h) that those nodes read through their
// context entry (the buffer set's copy of the owner data) and through the
// first word of their start record (the owner data itself). Plain records
// of fixed layout, nothing of the firmware's besides.
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {

// The camera configuration record, the fields these nodes use. The
// camera's configuration fills it; while nothing has (no record), every
// node is bypassed.
typedef struct CAM_ALG_CONFIG {
    uint8_t bVidStab;          // video stabilisation
    uint8_t bVidStabStandby;
    uint8_t bMtis;             // motion-triggered capture
    uint8_t bMtisStandby;
    uint8_t bReducedMargin;
    uint8_t bFaceDetect;
    uint8_t bRedEye;
    uint8_t nReserved;
    uint32_t nStabInWidth, nStabInHeight;    // the stabilisation input
    uint32_t nStabOutWidth, nStabOutHeight;  // and its output
    // The lens-distortion and noise-filter part (LDCNSF_CAM_CONFIG,
    // msp_node_ldcnsf.h: frame properties, output rectangle, rotation,
    // enable bytes, output-owner table); null: those nodes are bypassed.
    struct LDCNSF_CAM_CONFIG* pLdcNsf;
    // The video noise filter's part (VNF_CAM_CONFIG, msp_node_vnf.h: frame
    // properties, window, rotation, mode, enable byte, output-owner table);
    // null: those nodes pass frames on.
    struct VNF_CAM_CONFIG* pVnf;
    // The brightness and contrast enhancement's part (GLBCE_CAM_CONFIG,
    // msp_node_glbce.h: the stage enables and mode, and the fields its
    // three nodes meet through); null: those nodes pass frames on.
    struct GLBCE_CAM_CONFIG* pGlbce;
    // The video noise filter's part as the camera holds it from init to
    // release: pVnf points at it only while the filter's stage is on (the
    // nodes read pVnf, never this).
    struct VNF_CAM_CONFIG* pVnfHeld;
} CAM_ALG_CONFIG;

// The host's settings behind the record's flags: the extra-data type whose
// records carry the detected faces (its enable turns face detection on),
// and the derived flash-control code of red-eye reduction.
#define CAM_ALG_FACE_EXTRA_DATA_TYPE 0x7F000005u
#define CAM_ALG_FLASH_RED_EYE 4u
// Fills the record from a derived region (SYS_CONFIG, the bytes at its
// positions; null: every flag off). The lens-distortion, noise-filter and
// enhancement parts are kept as they are.
void OMX_CAM_FillAlgConfig(const uint8_t* pSysConfig, CAM_ALG_CONFIG* pConfig);
// Makes the parts the camera owns (the enhancement's, zeroed) where the
// record has none: 0 (OMX_ErrorNone), or an OpenMAX error when memory runs
// out; the free lets go of them.
int32_t OMX_CAM_MakeAlgParts(CAM_ALG_CONFIG* pConfig);
void OMX_CAM_FreeAlgParts(CAM_ALG_CONFIG* pConfig);

#define FD_LIST_MAX 15u
// The face list of the face-detection node: rectangles in the frame's
// coordinates, in the engine's order.
typedef struct FD_FACE_LIST_RECT {
    uint32_t ulLeft, ulTop, ulWidth, ulHeight;
} FD_FACE_LIST_RECT;
typedef struct CAM_FACE_LIST {
    uint32_t ulCount;
    FD_FACE_LIST_RECT atRect[FD_LIST_MAX];
    uint8_t aucConfidence[FD_LIST_MAX];
    int32_t alPriority[FD_LIST_MAX];
    uint16_t ausAngle[FD_LIST_MAX];
} CAM_FACE_LIST;
static_assert(offsetof(CAM_FACE_LIST, aucConfidence) == 244 && offsetof(CAM_FACE_LIST, alPriority) == 260 &&
                  offsetof(CAM_FACE_LIST, ausAngle) == 320 && sizeof(CAM_FACE_LIST) == 352,
              "the face list's layout");

// The camera context.
typedef struct CAM_ALG_CONTEXT {
    CAM_ALG_CONFIG* pConfig;
    void* hDccServer;           // the tuning-database server (MSP_HANDLE)
    uint32_t nSumsHeight;       // the frame the row and column sums cover
    uint32_t nSumsWidth;
    int16_t sScaleV, sScaleH;   // the pipe's scale factors
    uint32_t aSumsSettings[2][16];  // per camera: what the image pipe applies
    CAM_FACE_LIST tFaces;
    // The shooting conditions of the tuning lookups, and a status byte
    // that the lens-distortion nodes clear on every frame they process.
    uint32_t ulExposureTime;
    uint16_t usTuningCondition2;
    uint32_t ulTuningCondition3;
    uint8_t ucStatus;
    // The output pixels the sums frame shows, when its namer knows them
    // (0: the stabilisation output size).
    uint32_t nSumsOutWidth, nSumsOutHeight;
} CAM_ALG_CONTEXT;

}  // extern "C"
