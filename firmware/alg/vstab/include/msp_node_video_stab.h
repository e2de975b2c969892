// "MSP.NODE.VIDEO_STAB": the one-camera stabilisation pipe node. Per frame
// it hands the previous and the current frame's row-and-column sums to
// "MSP.TVS_MTIS_EST", waits for the result and places the frame's crop
// window inside the margin the pipe gives it (stabilisation mode), or asks
// the provider for an exposure proposal and traces it (motion-triggered
// mode).
//
// Stabilisation or motion-triggered capture enabled by a configuration while
// the node has no provider (none was made at start, or a failed provider
// process closed it): frames pass through, with one trace, until the next
// start.
#pragma once
#include <stdint.h>

#include "VK_VidStab.h"
#include "msp.h"

extern "C" {

// Slot roles (positions in the open record's five offsets).
enum {
    VIDSTAB_SLOT_UNUSED0 = 0,
    VIDSTAB_SLOT_CONTEXT = 1,
    VIDSTAB_SLOT_FRAME = 2,
    VIDSTAB_SLOT_SUMS = 3,
    VIDSTAB_SLOT_UNUSED4 = 4,
    VIDSTAB_SLOTS = 5,
};

// Profile events of the provider round trip.
#define VIDSTAB_PROFILE_SENT 0x1008u
#define VIDSTAB_PROFILE_DONE 0x1009u
// The start's answer when the tuning database gives no damping.
#define VIDSTAB_ERROR_TUNING 0x80001005u

typedef struct VIDEO_STAB_PRIVATE {
    uint32_t ulWinWidth, ulWinHeight;
    uint8_t bBypass;
    uint8_t bStandby;
    void* pPrevSums;
    uint32_t ulPrevSumsInfo;
    uint32_t ulLastConfigGeneration;
    uint32_t ulLastSumsGeneration;
    uint8_t bOutputDone, bInputDone;
    void* hDoneSemaphore;
    VIDSTAB_OPEN_PARAMS tOpenParams;
    int32_t atMtisResult[5];
    MSP_HANDLE hTvs;
    void* pFrameVProp;
    uint32_t ulRowSumBytes, ulColSumBytes;
    int16_t sResultX, sResultY;
    uint16_t usResultWeightV, usResultWeightH;
    uint8_t bStarted;
    uint32_t ulSumsWidth, ulSumsHeight;
    uint32_t aOffsets[VIDSTAB_SLOTS];
    // Of this node: the camera context of the start, and whether the
    // pass-through without a provider, and the frames left uncropped for
    // want of a window, have been traced since then.
    void* pContext;
    uint8_t bNoProviderTraced, bNoWindowTraced;
} VIDEO_STAB_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_VIDEO_STAB_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
// The provider's callback: only data events count (port 1 the reference,
// port 0 the current sums with the result); both release the node.
MSP_ERROR_TYPE VidStab_NodeCallback(MSP_HANDLE hMSP, void* pAppData, MSP_EVENT_TYPE tEvent, void* pPort,
                                    void* pBuffer);

}  // extern "C"
