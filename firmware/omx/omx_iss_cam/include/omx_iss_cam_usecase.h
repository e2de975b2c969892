// The camera's use cases: the use-case manager
// "MSP.OMX_CAM.USE_CASE_MANAGER", the dummy use case, the common part of the
// use cases with pipes (UCWP_*: pipe tables, buffer sets and the exchange
// of OpenMAX buffers with the running pipe) and the single-pipe use cases.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "OMX_Component.h"
#include "bufmgr.h"
#include "conf_mng.h"
#include "memmgr.h"
#include "msp.h"
#include "msp_pipe_mngr.h"
#include "omx_base_dio_plugin.h"
#include "omx_iss_cam.h"

extern "C" {

// ---- use-case manager ------------------------------------------------------------------

// Commands 0 to 3 of the manager and of every use case (from the component).
#define UCM_CTRL_STATE 0u         // parameter: the new OpenMAX state
#define UCM_CTRL_FLUSH 1u         // parameter: the port
#define UCM_CTRL_PORT_DISABLE 2u  // parameter: the port
#define UCM_CTRL_NEW_BUFFERS 3u
// Commands 4 to 7: configuration client of kind 4.
#define UCM_CONF_CLIENT_KIND 4u

#define UCM_MODE_COUNT 15u
extern const char* const UCM_MODE_TABLE[UCM_MODE_COUNT];

typedef struct UCM_STATE {
    OMX_HANDLETYPE hOwner;
    MSP_HANDLE hUseCase;
    const char* pUseCaseName;  // from UCM_MODE_TABLE, compared by identity
    CONF_NODE_HEADER* pHeldConfig;
    CONF_ACCESS* pAccess;
} UCM_STATE;

MSP_ERROR_TYPE UCM_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE UCM_UseCaseCallback(MSP_HANDLE hMSP, void* pAppData, MSP_EVENT_TYPE tEvent, void* pParam1,
                                   void* pParam2);
MSP_ERROR_TYPE MSP_OMX_CAM_UC_DUMMY_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);

// The camera operating mode of a configuration tree (its parameter word).
uint32_t UCM_CameraModeOf(const CONF_NODE_HEADER* pRoot);

// ---- use case with pipes -----------------------------------------------------------------

#define UCWP_MAX_PIPES 32u
#define UCWP_MAX_PORTS 32u
#define UCWP_SET_ENTRIES 32u
#define UCWP_NO_PIPE 0xBAD000u
#define UCWP_NO_SECOND_SLOT 0xFFFFFFFFu
#define UCWP_DEFAULT_HEAP_SIZE 0x3C00000u
#define UCWP_SMALL_HEAP_SIZE 0x400000u

typedef enum UCWP_PORT_WAIT_RULE {
    UCWP_PORT_NOWAIT = 0,
    UCWP_PORT_WAIT = 1,
    UCWP_PORT_FORCEWAIT = 2,
} UCWP_PORT_WAIT_RULE;

typedef struct UCWP_PORT_ENTRY {
    uint32_t nPort;
    uint8_t eWait;
    uint32_t nMask;
    uint32_t nSlot;        // byte offset of the set entry (entry number × 8)
    uint32_t nSecondSlot;  // UCWP_NO_SECOND_SLOT when none
    uint8_t bValid;
    uint8_t bActive;
} UCWP_PORT_ENTRY;
static_assert(sizeof(UCWP_PORT_ENTRY) == 24, "six words");

typedef struct UCWP_POOL {
    uint32_t nBlocks;  // 0 ends a list
    uint32_t nBlockSize;
} UCWP_POOL;

typedef struct UC_PIPE_DESC {
    PIPE_MNG_NODE_DESC* pRoot;
    uint32_t nReleaseMask;
    const UCWP_POOL* pPools;  // null or all ones: one variable heap of UCWP_DEFAULT_HEAP_SIZE
    uint8_t bEnd;
    UCWP_PORT_ENTRY aPorts[UCWP_MAX_PORTS];
} UC_PIPE_DESC;

// Kinds of buffer-set entries.
typedef enum UCWP_ENTRY_KIND {
    UCWP_ENTRY_NONE = 0,
    UCWP_ENTRY_NOTHING = 1,
    UCWP_ENTRY_BLOCK = 2,         // a plain block, freed
    UCWP_ENTRY_FRAME = 3,         // a frame record of the buffer manager
    UCWP_ENTRY_OMX_FRAME = 4,     // a frame record of an OpenMAX buffer not yet returned
    UCWP_ENTRY_OMX_RETURNED = 5,  // the same after its buffer went back
    UCWP_ENTRY_REFBUF = 6,        // a reference-counted block
    UCWP_ENTRY_OWNER = 7,         // owner data and its copy
    UCWP_ENTRY_FRAME_INFO = 8,
    UCWP_ENTRY_BOXCAR_CELL = 9,   // a cell holding a reference-counted block
    UCWP_ENTRY_HISTOGRAM_CELL = 10,
} UCWP_ENTRY_KIND;

typedef struct UCWP_SET_ENTRY {
    uint32_t eKind;  // the kind in its low byte
    void* pData;
} UCWP_SET_ENTRY;

typedef struct UCWP_BUFFER_SET {
    UCWP_SET_ENTRY aEntries[UCWP_SET_ENTRIES];
} UCWP_BUFFER_SET;
static_assert(sizeof(void*) != 4 || sizeof(UCWP_BUFFER_SET) == 256, "32 entries of two words");

// One OpenMAX buffer header as the base dequeues it, then the attribute
// word (cleared before the dequeue) and room for the port's attribute.
OMX_DIO_DECLARE_HEADERCOPY(UCWP_HEADER_RECORD, 16);

typedef struct UCWP_FRAME_INFO {
    MSP_HANDLE hUseCase;
    uint32_t nPipe;
    UCWP_HEADER_RECORD aHeaders[UCWP_MAX_PORTS];
    // The configuration the set holds a reference on, and through whom.
    CONF_NODE_HEADER* pRefConfig;
    CONF_ACCESS* pAccess;
    // The use case's list of the sets out in a pipe (UCWP_BLOCK's pLive).
    struct UCWP_BUFFER_SET* pSet;
    struct UCWP_FRAME_INFO* pNextLive;
} UCWP_FRAME_INFO;

// Frame memory: one 1-D tiled block carved into the running pipe's heap.
typedef struct FRAME_MEMORY_REGION {
    uint8_t bOwnProvider;
    MSP_HANDLE hBte;
    uint8_t* pBase;
    void* pPools;  // the pool heap's record
    Thalos_IHeap* hHeap;
    uint8_t bPools;
    uint32_t nSize;
    AIBH_BUFFER_ALLOC tAlloc;  // what frames of the region are allocated with
} FRAME_MEMORY_REGION;

typedef struct UCWP_BLOCK UCWP_BLOCK;
typedef MSP_ERROR_TYPE (*UCWP_VALIDATE_HOOK)(UCWP_BLOCK* pDesc, CONF_NODE_HEADER* pCandidate);
typedef MSP_ERROR_TYPE (*UCWP_CHANGED_HOOK)(UCWP_BLOCK* pDesc, CONF_NODE_HEADER* pOld, CONF_NODE_HEADER* pNew);
typedef MSP_ERROR_TYPE (*UCWP_OPEN_HOOK)(UCWP_BLOCK* pDesc, OMX_HANDLETYPE* pOwner);
typedef MSP_ERROR_TYPE (*UCWP_DESC_HOOK)(UCWP_BLOCK* pDesc);
typedef MSP_ERROR_TYPE (*UCWP_DATA_HOOK)(MSP_HANDLE hPipe, void* pAppData, uint32_t nEvent, uint32_t nMask,
                                         UCWP_BUFFER_SET* pSet, UCWP_BLOCK* pDesc);

typedef struct UCWP_PIPE {
    MSP_HANDLE hPipeMng;
    UC_PIPE_DESC* pDesc;
} UCWP_PIPE;

typedef struct UCWP_FLUSHED_CELL UCWP_FLUSHED_CELL;
struct UCWP_FLUSHED_CELL {
    UCWP_FLUSHED_CELL* pNext;
    UCWP_BUFFER_SET* pSet;
};

struct UCWP_BLOCK {
    OMX_HANDLETYPE hOwner;
    // The descriptor a use case fills (UC_HOOKS): pipe table to extension.
    UC_PIPE_DESC* pPipeTable;
    UCWP_VALIDATE_HOOK fpValidate;
    UCWP_CHANGED_HOOK fpChanged;
    UCWP_OPEN_HOOK fpOpen;
    UCWP_DESC_HOOK fpClose;
    UCWP_DESC_HOOK fpDeInit;
    UCWP_DATA_HOOK fpData;
    void* pExtension;
    // The common part's own.
    uint32_t nRunningPipe;
    uint32_t nRequestedPipe;
    uint32_t nPipeCount;
    void* hMutex;
    UCWP_PIPE aPipes[UCWP_MAX_PIPES];
    CONF_NODE_HEADER* pHeldConfig;
    CONF_ACCESS* pAccess;
    UCWP_FLUSHED_CELL* pFlushed;
    void* hCompletion;
    OWNER_DATA* pOwnerData;  // the owner-data cell
    FRAME_MEMORY_REGION* pFrameRegion;
    MemMgr_HeapHandle hSmallHeap;
    uint8_t nSavedSensor;
    uint8_t nSavedExposure;
    MSP_HANDLE hSelf;
    // The sets built and not yet released: a pipe that loses one (a node
    // that fails and hands it on to nobody) gives its buffers back when
    // the pipe is left.
    UCWP_FRAME_INFO* pLive;
};

// The descriptor part of UCWP_BLOCK that a use case fills.
typedef struct UC_HOOKS {
    UC_PIPE_DESC* pPipeTable;
    UCWP_VALIDATE_HOOK fpValidate;
    UCWP_CHANGED_HOOK fpChanged;
    UCWP_OPEN_HOOK fpOpen;
    UCWP_DESC_HOOK fpClose;
    UCWP_DESC_HOOK fpDeInit;
    UCWP_DATA_HOOK fpData;
    void* pExtension;
} UC_HOOKS;

// Allocation (32-byte alignment, data hook UCWP_DataEvent), then init:
// the handle's operations, the mutex, the semaphore and one pipe manager
// per table entry.
UCWP_BLOCK* UCWP_AllocUseCase(void);
MSP_ERROR_TYPE UCWP_Init(MSP_COMPONENT_TYPE* hMSP, UCWP_BLOCK* pDesc);
// The common deInit hook: pipe managers last to first, semaphore, mutex,
// extension and block.
MSP_ERROR_TYPE UCWP_DeInitHook(UCWP_BLOCK* pDesc);
MSP_ERROR_TYPE UCWP_ActivatePort(UCWP_BLOCK* pDesc, uint32_t nPipe, uint32_t nPort);
MSP_ERROR_TYPE UCWP_DeactivatePort(UCWP_BLOCK* pDesc, uint32_t nPipe, uint32_t nPort);
MSP_ERROR_TYPE UCWP_RequestPipe(UCWP_BLOCK* pDesc, uint32_t nPipe);
MSP_ERROR_TYPE UCWP_RequestPipeUnlocked(UCWP_BLOCK* pDesc, uint32_t nPipe);
void UCWP_TriggerDataProcessing(UCWP_BLOCK* pDesc);
MSP_ERROR_TYPE UCWP_PipeEventHandler(MSP_HANDLE hPipe, void* pAppData, MSP_EVENT_TYPE tEvent, void* pParam1,
                                     void* pParam2);

// Frame memory.
uint32_t UCWP_MaxPipeMemory(const UCWP_BLOCK* pDesc);
uint32_t UCWP_PipeMemory(const UC_PIPE_DESC* pPipe);
MSP_ERROR_TYPE UCWP_CreateFrameRegion(FRAME_MEMORY_REGION** ppRegion, uint32_t nSize);
MSP_ERROR_TYPE UCWP_DeleteFrameRegion(FRAME_MEMORY_REGION* pRegion);
MSP_ERROR_TYPE UCWP_CreatePipeHeap(FRAME_MEMORY_REGION* pRegion, const UC_PIPE_DESC* pPipe);
MSP_ERROR_TYPE UCWP_DeletePipeHeap(FRAME_MEMORY_REGION* pRegion);

// Frame exchange.
OMX_BOOL UCWP_PortWaitRule(OMX_BOOL bPortEnabled, OMX_BOOL bDataOnPortExists, uint8_t bActive, uint8_t eWait,
                           OMX_BOOL* pWait);
OMX_BOOL UCWP_BuffersReady(UCWP_BLOCK* pDesc);
UCWP_BUFFER_SET* UCWP_BuildBufferSet(UCWP_BLOCK* pDesc);
MSP_ERROR_TYPE UCWP_DescribePortBuffer(UCWP_BLOCK* pDesc, BUFMGR_FRAME* pFrame, UCWP_HEADER_RECORD* pHeader,
                                       uint32_t nPort, uint32_t nView);
MSP_ERROR_TYPE UCWP_FrameFromOmxBuffer(UCWP_BLOCK* pDesc, BUFMGR_FRAME* pFrame, UCWP_HEADER_RECORD* pHeader,
                                       const OMX_PARAM_PORTDEFINITIONTYPE* pDef, uint32_t nView,
                                       const uint8_t* pSys);
MSP_ERROR_TYPE UCWP_DataEvent(MSP_HANDLE hPipe, void* pAppData, uint32_t nEvent, uint32_t nMask,
                              UCWP_BUFFER_SET* pSet, UCWP_BLOCK* pDesc);
void UCWP_OmxHeaderFromFrame(UCWP_BLOCK* pDesc, OMX_BUFFERHEADERTYPE* pHeader, const BUFMGR_FRAME* pFrame);
void UCWP_NotifySettingChanged(UCWP_BLOCK* pDesc, UCWP_BUFFER_SET* pSet, uint32_t nIndex);
void UCWP_ReleaseBufferSet(UCWP_BUFFER_SET* pSet);
void UCWP_CancelBufferSet(UCWP_BUFFER_SET* pSet);
// The bytes a port's frame needs in its buffer (0 when the layout is unknown).
uint32_t UCWP_FrameBytes(const BUFMGR_FRAME* pFrame);
// The preview frame layout of a derived region: stride and size (32-byte
// aligned lines; format 2 has half as much again for its chroma plane).
uint32_t UCWP_LayoutStride(uint32_t nFormat, uint32_t nWidth);
uint32_t UCWP_LayoutSize(uint32_t nFormat, uint32_t nWidth, uint32_t nHeight);

// ---- the single-pipe use cases -----------------------------------------------------------------

MSP_ERROR_TYPE MSP_OMX_CAM_UC_IMAGE_GESTURE_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_OMX_CAM_UC_IMAGE_MEMORY_INPUT_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_OMX_CAM_UC_VIDEO_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_OMX_CAM_UC_VIDEO_MEMORY_INPUT_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
// Their pipe tables.
extern UC_PIPE_DESC UC_GESTURE_PIPES[];
extern UC_PIPE_DESC UC_IMAGE_MEMORY_INPUT_PIPES[];
extern UC_PIPE_DESC UC_VIDEO_PIPES[];
extern UC_PIPE_DESC UC_VIDEO_MEMORY_INPUT_PIPES[];

// ---- the still-image use cases ------------------------------------------------------------------

// The extension record of the still-image use cases.
typedef struct CAPTURE_EXT {
    OMX_HANDLETYPE hOwner;       // set by the open hook
    uint32_t nSwitchCache;       // last applied OMX_VK_IndexConfigCamSwitch41 (1 after init)
    uint32_t nCaptureCount;      // capture results of the current capture
    uint32_t bFrameLimited;      // the image port's capture mode
    uint32_t nFrameLimit;
    UCWP_DATA_HOOK fpSavedData;  // the default data hook behind the use case's own
} CAPTURE_EXT;

// "MSP.OMX_CAM.UC.IMAGE_PROFILE_BASE", the high-quality still capture: pipe
// 0 preview, pipe 1 capture.
MSP_ERROR_TYPE MSP_OMX_CAM_UC_IMAGE_PROFILE_BASE_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
// Sets capturing to false through the component's configuration manager;
// a failure is traced only, and the capture goes on.
void MSP_OMX_CAM_UC_IMAGE_PROFILE_BASE_endCapture(UCWP_BLOCK* pDesc);
extern UC_PIPE_DESC UC_IMAGE_PROFILE_BASE_PIPES[];

// "MSP.OMX_CAM.UC.IMAGE_HIGH_SPEED_TEMPORAL_BRACKETING", the high-speed
// still capture: pipe 0 preview, pipe 1 capture until the host clears
// capturing; SL2 held from open to close.
MSP_ERROR_TYPE MSP_OMX_CAM_UC_IMAGE_HIGH_SPEED_TEMPORAL_BRACKETING_init(MSP_COMPONENT_TYPE* hMSP,
                                                                       MSP_PROFILE_TYPE tProfile);
extern UC_PIPE_DESC UC_IMAGE_HIGH_SPEED_TEMPORAL_BRACKETING_PIPES[];

// "MSP.OMX_CAM.UC.STEREO_IMAGE_CAPTURE", the two-camera still capture: pipe
// 0 preview, pipe 1 capture, ended by the use case after its first result.
MSP_ERROR_TYPE MSP_OMX_CAM_UC_STEREO_IMAGE_CAPTURE_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
void MSP_OMX_CAM_UC_STEREO_IMAGE_CAPTURE_endCapture(UCWP_BLOCK* pDesc);
extern UC_PIPE_DESC UC_STEREO_IMAGE_CAPTURE_PIPES[];

// The integration module of nodes not built yet: every item leaves on
// output 0 at once.
MSP_ERROR_TYPE MSP_NODE_PASSTHROUGH_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);

}  // extern "C"
