// The camera component's private context, as far as its parameter and
// configuration rows read it: reached through the component record's
// pComponentPrivate, it begins with the OpenMAX base's private record (the
// current state, and each port's live definition whose bEnabled the base
// keeps). The component keeps the other fields up to date; the rows only
// read them.
#pragma once
#include <stdint.h>

#include "OMX_Component.h"
#include "msp.h"
#include "omx_base.h"
#include "omx_iss_cam.h"

extern "C" {

#define OMX_CAM_PORT_COUNT 6u
#define OMX_CAM_SOCKET_COUNT 3u
#define OMX_CAM_SENSOR_NAME_SLOTS 10u
#define OMX_CAM_SENSOR_NAME_SIZE 128u

// The focus window on the 0 to 255 grid of the focus status.
typedef struct OMX_CAM_FOCUS_WINDOW {
    int16_t nTop;
    int16_t nLeft;
    uint16_t nWidth;
    uint16_t nHeight;
} OMX_CAM_FOCUS_WINDOW;

// One entry of the sensor-to-socket map: {first socket, second socket}, all
// ones for none. Entry 0 is "no sensor", 1 the primary, 2 the secondary.
#define OMX_CAM_NO_SOCKET 0xFFFFFFFFu
typedef struct OMX_CAM_SENSOR_MAP_ENTRY {
    uint32_t nSocket;
    uint32_t nSensor;
} OMX_CAM_SENSOR_MAP_ENTRY;

typedef struct OMX_CAM_PRIVATE {
    OMX_BASE_ComPvt tBase;  // first: the base's record (tCurState, pPortdefs)
    MSP_HANDLE hConfMng;    // "MSP.CONF_MNG" with the camera's descriptor
    uint8_t nFocusState;    // the 3A status's AF state byte
    OMX_CAM_FOCUS_WINDOW tFocusWindow;
    uint32_t aStateWords[4];                             // the four state words before the AF state
    void* apSocketModule[OMX_CAM_SOCKET_COUNT];          // detected module per socket, or null
    OMX_CAM_SENSOR_MAP_ENTRY aSensorMap[OMX_CAM_SOCKET_COUNT];
    uint32_t xPortFrameRate;                             // the current port frame rate (Q16)
    char aSensorNames[OMX_CAM_SENSOR_NAME_SLOTS][OMX_CAM_SENSOR_NAME_SIZE];
    MSP_HANDLE hDccServer;                               // "MSP.DCC_SERVER", or null
    // What the component itself keeps (omx_iss_cam).
    OMX_PORT_PARAM_TYPE* apPortParams[4];                // audio, video, image, other
    MSP_HANDLE hBaseClient;                              // "MSP.CONF_MNG.CLIENT.OMX_BASE"
    MSP_HANDLE hUseCaseManager;                          // "MSP.OMX_CAM.USE_CASE_MANAGER"
    OWNER_DATA tOwnerData;
    CAM_CLOCK* hClockLibHandle;
    uint32_t nRmRegistration;                            // stays 0
    uint32_t nRmPriority;                                // stays 0
    CAMRESMGR_PRIVATE* ptRespvt;
    uint32_t nHeldResources;                             // resource bits acquired now
    uint32_t bPreempted;                                 // set by the pre-emption callback
    OMX_ERRORTYPE (*fpBaseGetComponentVersion)(OMX_HANDLETYPE, OMX_STRING, OMX_VERSIONTYPE*, OMX_VERSIONTYPE*,
                                               OMX_UUIDTYPE*);
    // The camera configuration record of the image-processing nodes (the
    // camera context's, in tOwnerData), filled from each applied configuration.
    CAM_ALG_CONFIG tAlgConfig;
} OMX_CAM_PRIVATE;

static inline OMX_CAM_PRIVATE* OMX_CAM_PrivateOf(OMX_HANDLETYPE hComponent) {
    return static_cast<OMX_CAM_PRIVATE*>(static_cast<OMX_COMPONENTTYPE*>(hComponent)->pComponentPrivate);
}

}  // extern "C"
