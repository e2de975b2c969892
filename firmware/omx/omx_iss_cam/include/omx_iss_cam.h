// The camera OpenMAX component "OMX.VK.CORVAN1.VIDEO.CAMERA" (also
// "OMX.VK.CAMERA"): its init and the entries it replaces in the component
// record, the block it shares with its use cases and pipe nodes
// (OWNER_DATA), its clock library and its resource-manager client.
//
// OWNER_DATA is reached by the use cases through their owner-data cell and
// is the first entry of every buffer set. Its layout is fixed: fields are
// only ever added at its end.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "OMX_Component.h"
#include "OMX_Core.h"
#include "cam3a_records.h"
#include "omx_cam_extradata.h"
#include "isp_drv.h"
#include "omx_cam_alg_context.h"

extern "C" {

// ---- the block shared with use cases, nodes and providers ---------------------------

// A descriptor of a buffer the 3A side keeps (stored context, maker note).
typedef struct OWNER_BUFFER_DESC {
    void* pBuffer;
    uint32_t nSize;
    uint32_t nCameraIndex;  // the camera the content belongs to
} OWNER_BUFFER_DESC;

// The capture plan of a still capture: how many sensor frames the capture
// nodes take and each frame's settings row (the camera's 264-byte frame
// records) and results row (44 bytes). The still pipes' generator nodes
// fill it in the buffer set's copy of the owner data; the capture nodes
// read it there.
typedef struct CAMERA_FRAME_RECORD CAMERA_FRAME_RECORD;
typedef struct MSP_NODE_CAPTURE_RESULT MSP_NODE_CAPTURE_RESULT;
typedef struct OWNER_CAPTURE_PLAN {
    uint32_t nFrames;
    uint8_t bPreflash;
    uint8_t nSecondOutput;
    CAMERA_FRAME_RECORD* pSettings;      // nFrames rows
    MSP_NODE_CAPTURE_RESULT* pResults;   // nFrames rows, or none
} OWNER_CAPTURE_PLAN;

// The second camera's sensor requests in OWNER_DATA's nSensorRequestMask.
#define OWNER_SENSOR_REQUEST_SECOND 0x0Cu

typedef struct OWNER_DATA {
    // 1 at init, advanced at every configuration the use-case manager applies.
    uint32_t nConfigCounter;
    // The ISP parameter record: the driver's parameter set, seeded with the
    // defaults at init and later pointed at the 3A framework's newest
    // settings by the 3A provider.
    ISP_SETTINGS tIspParams;
    // The statistics-engine control bytes and the two sensor words the 3A
    // provider copies.
    uint8_t aStatsEngine[8];
    uint32_t aSensorWords[2];
    uint32_t nSensorUpdateCode;
    uint32_t nLightRequest;
    // One or two cameras' 3A settings and status (the second for stereo).
    Cam2ASettings aCam2ASettings[2];
    Cam2AStatus aCam2AStatus[2];
    // A second copy of the ISP update masks, kept by the 3A provider.
    uint16_t nIsifMaskMirror;
    uint32_t nIpipeMaskMirror;
    uint16_t nIpipeifMaskMirror;
    uint16_t nRszMaskMirror;
    uint16_t nH3aMaskMirror;
    // Exposure and gain requests of the 3A provider.
    uint32_t nExposureRequest;
    uint32_t nGainRequest;
    OWNER_BUFFER_DESC tStored3AContext;
    OWNER_BUFFER_DESC tMakerNote;
    // Focus bookkeeping.
    uint32_t nFocusRequest;
    uint32_t nFocusResult;
    uint32_t nFocusFrames;
    // What the camera nodes read and write.
    uint32_t nExposureWord;
    uint32_t nGainWord;
    uint32_t nRawWidth;
    uint32_t nRawHeight;
    uint32_t nLineSize[2];
    uint32_t bStop;         // ends the nodes' frame allocation retries
    uint8_t bSingleShot;
    void* hCameraFw;        // "MSP.CAMERAFW" of the camera nodes
    uint32_t nCameraContext;
    uint32_t nFrameSize;
    uint32_t nAspectNum;
    uint32_t nAspectDen;
    uint32_t nSensorModeClock;
    uint32_t nSensorTiming;
    uint32_t nFrameRate;     // Q16
    // The statistics generator's bookkeeping.
    void* hStatsGen;
    uint32_t nFlashSeqRequest;
    uint32_t nFlashSeqAnswer;
    uint8_t nGenMode;
    uint32_t nGenStep;
    uint32_t nBracketIndex;
    uint8_t bFlashHardware;
    void* h3AProvider;       // "MSP.3A" while a 3A node runs
    // The derived region (SYS_CONFIG) of the configuration applied last.
    uint8_t* pSysConfig;
    // The tuning-database server, for the parameter handlers.
    void* hDccServer;
    // Cleared by the use case when the set-up switch comes on; the flushing flag.
    uint32_t nSetupWord;
    uint32_t bFlushing;
    // "MSP.3A_KGEN" of the high-quality capture use case.
    void* h3AKgen;
    // The detected module record of each socket, or null.
    void* apSocketModule[3];
    // The sensor-to-socket map: three entries {first socket, second socket}.
    uint32_t aSensorMap[3][2];
    // The 3A side (from here on): the sensor mode's line length in pixels,
    // which gives the 3A geometry its line time.
    uint32_t nSensorLineLength;
    // The 3A provider's focus restart, forced by a continuous focus mode.
    uint8_t bFocusRestart;
    // The 3A provider's sensor requests: bit 0 gain, bit 1 exposure (the
    // values in nExposureRequest and nGainRequest); bits 2 and 3 the same
    // for the second camera of a pair (OWNER_SENSOR_REQUEST_SECOND), its
    // values in aSensorWords2.
    uint8_t nSensorRequestMask;
    // The light requests of the newest 3A record (bits 0 and 1 of nLightRequest).
    uint16_t aLightIntensity[2];
    uint32_t aLightTimeout[2];
    // The second camera's ISP output and sensor triple (two-camera 3A).
    ISP_SETTINGS tIspParams2;
    uint32_t aSensorWords2[2];
    uint32_t nSensorUpdateCode2;
    uint16_t nIsifMaskMirror2;
    uint32_t nIpipeMaskMirror2;
    uint16_t nIpipeifMaskMirror2;
    uint16_t nRszMaskMirror2;
    uint16_t nH3aMaskMirror2;
    // The extra-data writers' inputs: the owner data is the context block
    // the extra-data node hands them (omx_cam_extradata.h).
    EXTRADATA_INPUTS tExtraDataInputs;
    // The camera context of the image-processing nodes (stabilisation,
    // face detection, red-eye): they read it in the buffer set's copy and,
    // at their start, in the owner data itself.
    CAM_ALG_CONTEXT tCamera;
    // The still capture's plan (in a buffer set's copy).
    OWNER_CAPTURE_PLAN tCapturePlan;
    // The capture mode's timing as the still pipe's camera set-up leaves it
    // (its frame rate is nFrameRate): the sensor timing value, the mode's
    // read-out time from the first line to the last in microseconds, and
    // the share of it a flash pulse covers, in percent. The statistics
    // generator places the flash pulses with them.
    uint32_t nSensorReadout;
    uint16_t nReadoutPercent;
    // The high-speed burst's ISP read rate in per mille of the full rate
    // (the pipeline request's clock scale): the rate at which the read of a
    // burst frame lasts the period the burst timing planned, so that it
    // stays behind the receiver writing the frame; 0 before any timing.
    uint32_t nHsReadRate;
} OWNER_DATA;

static_assert(sizeof(void*) != 4 || offsetof(OWNER_DATA, tIspParams) == 4, "the ISP record follows the counter");
static_assert(sizeof(void*) != 4 || offsetof(OWNER_DATA, aCam2ASettings) == 4 + sizeof(ISP_SETTINGS) + 24,
              "3A settings after the statistics and sensor words");
static_assert(sizeof(void*) != 4 || offsetof(OWNER_DATA, aCam2AStatus) == offsetof(OWNER_DATA, aCam2ASettings) + 184,
              "two settings, then two status records");
static_assert(sizeof(void*) != 4 || offsetof(OWNER_DATA, pSysConfig) == 744, "the applied derived region at 744");
static_assert(sizeof(void*) != 4 || (offsetof(OWNER_DATA, pSysConfig) == EXTRADATA_CONTEXT_SYS_CONFIG &&
                                     offsetof(OWNER_DATA, tExtraDataInputs) == EXTRADATA_CONTEXT_INPUTS),
              "the owner data is the extra-data writers' context block");
static_assert(sizeof(void*) != 4 || (offsetof(OWNER_DATA, aSensorMap) == 776 && offsetof(OWNER_DATA, nSensorLineLength) == 800),
              "the owner block's layout");
static_assert(sizeof(void*) != 4 || (offsetof(OWNER_DATA, tIspParams2) == 820 &&
                                     offsetof(OWNER_DATA, nH3aMaskMirror2) == 820 + sizeof(ISP_SETTINGS) + 24),
              "the 3A side's fields after it");

// ---- clock library -------------------------------------------------------------------

#define CLOCKLIB_ERROR_NONE 0u
#define CLOCKLIB_ERROR_FAIL 1u
// The time source: microseconds.
typedef uint64_t (*CAM_CLOCK_TIME_FN)(void);
typedef struct CAM_CLOCK {
    int64_t nOffset;  // current time minus the media time the clock port delivered
    CAM_CLOCK_TIME_FN fpNow;
} CAM_CLOCK;

uint32_t CAM_CLOCK_Create(CAM_CLOCK** phClock);
uint32_t CAM_CLOCK_SetTimeSource(CAM_CLOCK* hClock, CAM_CLOCK_TIME_FN fpNow);
uint32_t CAM_CLOCK_Check(const CAM_CLOCK* hClock);
uint32_t CAM_CLOCK_Delete(CAM_CLOCK* hClock);
// The offset := now − the media time (nothing without a clock or a source).
void CAM_CLOCK_SetMediaTime(CAM_CLOCK* hClock, int64_t nMediaTime);
// A frame time as media time: time − offset; all ones without a clock.
int64_t CAM_CLOCK_ToMediaTime(const CAM_CLOCK* hClock, int64_t nTime);
// The board's microsecond time, the component's time source.
uint64_t CAM_CLOCK_BoardTime(void);

// ---- the component --------------------------------------------------------------------

#define OMX_CAM_COMPONENT_NAME "OMX.VK.CORVAN1.VIDEO.CAMERA"
#define OMX_CAM_THREAD_NAME "omx.iss_cam"
#define OMX_CAM_STACK_SIZE 32768u
#define OMX_CAM_PRIORITY 6u
#define OMX_CAM_EXTRADATA_TYPE 0x7F000002u
#define OMX_CAM_EVENT_SETTING_CHANGED 0x6F000000u
// Resources held for the component's life: ISS, IPU and L3 bus.
#define OMX_CAM_RESOURCES 13u

OMX_ERRORTYPE OMX_CAM_ComponentInit(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_CAM_ComponentDeInit(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_CAM_GetComponentVersion(OMX_HANDLETYPE hComponent, OMX_STRING pComponentName,
                                          OMX_VERSIONTYPE* pComponentVersion, OMX_VERSIONTYPE* pSpecVersion,
                                          OMX_UUIDTYPE* pComponentUUID);
OMX_ERRORTYPE OMX_CAM_CommandNotify(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam,
                                    OMX_PTR pCmdData);
OMX_ERRORTYPE OMX_CAM_DataNotify(OMX_HANDLETYPE hComponent);
// The port's bEnabled in the base (false for a port the component lacks).
OMX_BOOL OMX_CAM_IsPortEnabled(OMX_HANDLETYPE hComponent, OMX_U32 nPort);
// The component's OWNER_DATA and clock record.
OWNER_DATA* OMX_CAM_OwnerDataOf(OMX_HANDLETYPE hComponent);
CAM_CLOCK* OMX_CAM_ClockOf(OMX_HANDLETYPE hComponent);
// The resources of the component were pre-empted: called by the
// resource-manager client; the component stops its running pipe, reports
// OMX_ErrorResourcesPreempted and goes to Idle (in its own thread).
void OMX_CAM_ResourcesPreempted(OMX_HANDLETYPE hComponent);

// ---- resource-manager client -------------------------------------------------------------

#define CAMRESMGR_RES_ISS 1u
#define CAMRESMGR_RES_SL2 2u
#define CAMRESMGR_RES_L3BUS 4u
#define CAMRESMGR_RES_IPU 8u

typedef struct CAMRESMGR_PRIVATE {
    void* hRMClient;  // RM_ClientHandle*
    void* hResISS;
    void* hResSL2;
    void* hResIPU;
    void* hResL3BUS;
    uint32_t nIssMHz, nIssLatency;
    uint32_t nIpuMHz, nIpuLatency;
    uint32_t nL3Bandwidth;
    void* hComponent;  // the component whose resources these are
} CAMRESMGR_PRIVATE;

struct OMX_CAM_PRIVATE;
OMX_ERRORTYPE CAMRESMGR_init(struct OMX_CAM_PRIVATE* ptCamPvt);
OMX_ERRORTYPE CAMRESMGR_open(struct OMX_CAM_PRIVATE* ptCamPvt, uint32_t* pResBitField);
OMX_ERRORTYPE CAMRESMGR_acquire(struct OMX_CAM_PRIVATE* ptCamPvt, uint32_t* pResBitField);
OMX_ERRORTYPE CAMRESMGR_release(struct OMX_CAM_PRIVATE* ptCamPvt, uint32_t* pResBitField);
OMX_ERRORTYPE CAMRESMGR_close(struct OMX_CAM_PRIVATE* ptCamPvt, uint32_t* pResBitField);
OMX_ERRORTYPE CAMRESMGR_deinit(struct OMX_CAM_PRIVATE* ptCamPvt);
uint32_t CAMRESMGR_callback(uint32_t eCondition, void* pClientHandle, void* hResource, void* pAppData,
                            uint32_t nReserved);

}  // extern "C"
