// Media service providers (MSP): the one handle type through which every
// camera-side service of the firmware is reached, the constant registry
// from which components are created by name, creation and destruction, and
// the four dispatchers.
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {

typedef uint32_t MSP_ERROR_TYPE;
#define MSP_ERROR_NONE 0u
#define MSP_ERROR_FAIL 2u
#define MSP_ERROR_NOT_READY 0x102u
#define MSP_ERROR_BAD_PARAMETER 0x201u
#define MSP_ERROR_NULL_POINTER 0x202u
#define MSP_ERROR_NOT_SUPPORTED 0x301u
#define MSP_ERROR_NO_MEMORY 0x302u
#define MSP_ERROR_WRONG_STATE 0x501u
#define MSP_ERROR_UNSUPPORTED_REQUEST 0x502u
#define MSP_ERROR_RESOURCE 0x801u
#define MSP_ERROR__CONFMNGR__CONFIGURING 0x10002u
#define MSP_ERROR__CONFMNGR__BAD_PARAM 0x10002u
#define MSP_ERROR__CONFMNGR__BAD_PARAM_DEP 0x10003u
// The bring-up and the dark-frame configuration: a set-up step failed.
#define MSP_ERROR_SYSINIT_FAILED 0x402u

typedef enum MSP_EVENT_TYPE {
    MSP_ERROR_EVENT = 0,
    MSP_DATA_EVENT = 1,
    MSP_PROFILE_EVENT = 2,
    MSP_OPEN_EVENT = 3,
    MSP_CLOSE_EVENT = 4,
    MSP_CTRLCMD_EVENT = 5,
} MSP_EVENT_TYPE;

typedef enum MSP_PROFILE_TYPE {
    MSP_PROFILE_DEFAULT = 0,
    MSP_PROFILE_HOST = 1,
    MSP_PROFILE_REMOTE = 2,
} MSP_PROFILE_TYPE;

typedef void* MSP_HANDLE;
typedef struct MSP_COMPONENT_TYPE MSP_COMPONENT_TYPE;

typedef MSP_ERROR_TYPE (*MSP_CALLBACK)(MSP_HANDLE hMSP, void* pAppData, MSP_EVENT_TYPE tEvent, void* pParam1,
                                       void* pParam2);

typedef struct MSP_APPCBPARAM_TYPE {
    void* pAppData;
    MSP_CALLBACK MSP_callback;
} MSP_APPCBPARAM_TYPE;

// The handle: twelve words.
struct MSP_COMPONENT_TYPE {
    void* pCompPrivate;
    void* pAppData;
    MSP_CALLBACK MSP_callback;
    uint32_t nRegistryIndex;
    MSP_ERROR_TYPE (*open)(MSP_HANDLE hMSP, void* pCreateParam);
    MSP_ERROR_TYPE (*control)(MSP_HANDLE hMSP, uint32_t tCmd, void* pCmdParam);
    MSP_ERROR_TYPE (*process)(MSP_HANDLE hMSP, void* pArg, uint32_t nFurther);
    MSP_ERROR_TYPE (*config)(MSP_HANDLE hMSP, uint32_t tConfigIndex, void* pConfigParam);
    MSP_ERROR_TYPE (*query)(MSP_HANDLE hMSP, uint32_t tQueryIndex, void* pQueryParam);
    MSP_ERROR_TYPE (*close)(MSP_HANDLE hMSP);
    MSP_ERROR_TYPE (*deInit)(MSP_HANDLE hMSP);
    const char* compName;
};
static_assert(sizeof(void*) != 4 || sizeof(MSP_COMPONENT_TYPE) == 48, "the handle is twelve words");
static_assert(sizeof(void*) != 4 || offsetof(MSP_COMPONENT_TYPE, nRegistryIndex) == 12, "word 4: registry index");
static_assert(sizeof(void*) != 4 || offsetof(MSP_COMPONENT_TYPE, compName) == 44, "word 12: the name");

typedef MSP_ERROR_TYPE (*MSP_COMPONENT_INIT)(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);

typedef struct MSP_REGISTRY_ENTRY {
    const char* name;
    MSP_COMPONENT_INIT init;
} MSP_REGISTRY_ENTRY;

#define MSP_REGISTRY_ROWS 96
// The registry: MSP_REGISTRY_ROWS rows and an end row with a null name.
extern const MSP_REGISTRY_ENTRY MSP_REGISTRY[MSP_REGISTRY_ROWS + 1];

MSP_ERROR_TYPE MSP_init(MSP_HANDLE* phandle, const char* compName, MSP_PROFILE_TYPE tProfile,
                        MSP_APPCBPARAM_TYPE* pAppCBParam);
MSP_ERROR_TYPE MSP_deInit(MSP_HANDLE hMSP);
// NULL handle: MSP_ERROR_NULL_POINTER at once.
MSP_ERROR_TYPE MSP_config(MSP_HANDLE hMSP, uint32_t tConfigIndex, void* pConfigParam);
MSP_ERROR_TYPE MSP_control(MSP_HANDLE hMSP, uint32_t tCmd, void* pCmdParam);
MSP_ERROR_TYPE MSP_process(MSP_HANDLE hMSP, void* pArg, uint32_t nFurther);
MSP_ERROR_TYPE MSP_query(MSP_HANDLE hMSP, uint32_t tQueryIndex, void* pQueryParam);

// Rows searched before MSP_REGISTRY by MSP_init, ended by a row whose name
// is null; none (NULL) unless a test installs them. A row whose name is
// also a registry name shadows that row (the handle keeps the registry
// row's index); a name of its own gets index MSP_REGISTRY_ROWS + its
// position among the test rows. The rows must stay alive while installed.
void MSP_setTestRows(const MSP_REGISTRY_ENTRY* rows);

// The do-nothing operations of the init contract: a component points the
// operation words it does not use at the one of the slot's form; each
// returns MSP_ERROR_NONE. MSP_setDoNothingOps points all seven words at
// them, for an init that then sets the ones it serves.
MSP_ERROR_TYPE MSP_doNothingOpen(MSP_HANDLE hMSP, void* pParam);         // open
MSP_ERROR_TYPE MSP_doNothingIndex(MSP_HANDLE hMSP, uint32_t n, void* p);  // control, config, query
MSP_ERROR_TYPE MSP_doNothingProcess(MSP_HANDLE hMSP, void* pArg, uint32_t nFurther);
MSP_ERROR_TYPE MSP_doNothingHandle(MSP_HANDLE hMSP);                      // close, deInit
void MSP_setDoNothingOps(MSP_COMPONENT_TYPE* hMSP);
// A control, config or query slot that passes the entry/exit trace hook
// (VKMM_OSAL_EntryExitHook) on the way in and out and does nothing else:
// MSP_ERROR_NONE. The config and query slots of the pipe manager and of its
// base nodes.
MSP_ERROR_TYPE MSP_entryExitIndex(MSP_HANDLE hMSP, uint32_t n, void* p);

// The init of rows whose component is not part of this firmware yet: traces
// "<name> not built yet" and answers MSP_ERROR_UNSUPPORTED_REQUEST.
MSP_ERROR_TYPE MSP_notBuiltInit(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);

// Inits of the components that exist.
MSP_ERROR_TYPE MSP_I2C_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_EXTCLK_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_BTE_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_JPEGE_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_JPEG_DEC_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_DMM_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_SDMA_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_TIMER_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_GPIO_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_DCC_SERVER_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_SYSINIT_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_DRV_ISP_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_SENSORDETECT_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NEW_CAMERA_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_STEREOCAMERA_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_CAMERAFW_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NEW_SENSOR_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NEW_LENS_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NEW_CSI_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NEW_FLASH_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);

// ---- image-subsystem bring-up (msp_sysInit) -----------------------------------------

#define ISS_REGS_BASE 0x50000000u
// Switches ISS module clock `module` (0-4) on or off: the clock control
// (base + 0x84) gets the clock state (base + 0x88) with that bit set or
// cleared. 0.
int32_t ISS_setModuleClock(uint32_t module, uint32_t on);
// "MSP.SYSINIT": the open count of every handle together; the bring-up's
// failure answer is MSP_ERROR_SYSINIT_FAILED.
uint32_t MSP_SYSINIT_openCount(void);
void MSP_SYSINIT_resetForTest_P(void);
// MSP_init of "MSP.BTE" (profile 0, no callback) and its open with the
// one-byte parameter 1: the first failure or the open's status.
MSP_ERROR_TYPE MSP_BTE_CreateAndOpen(MSP_HANDLE* phandle);

}  // extern "C"
