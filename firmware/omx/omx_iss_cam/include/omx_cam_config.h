// The camera's parameters and configurations: the four OpenMAX entries
// that make every access one transaction of the configuration manager, the
// camera's configuration plug-in (cam_super_cfg_plugin) that the manager is
// opened with, the row format of the two index tables with the generic row
// operations over them, and the derived-setter tables that turn what was
// set into SYS_CONFIG (sys_config.h).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "OMX_Core.h"
#include "OMX_Types.h"
#include "conf_mng.h"
#include "msp.h"
#include "sys_config.h"

extern "C" {

// ---- sub-plug-ins and their requests ----------------------------------------------------

typedef struct OMX_CAM_SUB_PLUGIN OMX_CAM_SUB_PLUGIN;

// What the super plug-in hands a sub-plug-in's get and set: pNode is the
// region's node header for the index tables, the tree root for the
// derived-setter tables; eResult is written by the sub-plug-in.
typedef struct OMX_CAM_SUB_REQUEST {
    OMX_U32 nIndex;
    OMX_PTR pStructure;
    uint8_t* pNode;
    OMX_ERRORTYPE eResult;
} OMX_CAM_SUB_REQUEST;

// What a sub-plug-in's default gets: the region (or the tree root).
typedef struct OMX_CAM_DEFAULT_REQUEST {
    uint8_t* pNode;
    OMX_ERRORTYPE eResult;
} OMX_CAM_DEFAULT_REQUEST;

// get and set take an OMX_CAM_SUB_REQUEST, default an OMX_CAM_DEFAULT_REQUEST.
typedef MSP_ERROR_TYPE (*OMX_CAM_SUB_OP)(const OMX_CAM_SUB_PLUGIN* pSub, void* pRequest);

// Eight words: {32, region size, reserved, get, set, default, table,
// component handle}. The handle is how rows reach the component.
struct OMX_CAM_SUB_PLUGIN {
    uint32_t nSize;
    uint32_t nRegionSize;
    uint32_t nReserved;
    OMX_CAM_SUB_OP fpGet;
    OMX_CAM_SUB_OP fpSet;
    OMX_CAM_SUB_OP fpDefault;
    const void* pTable;
    OMX_HANDLETYPE hComponent;
};
static_assert(sizeof(void*) != 4 || sizeof(OMX_CAM_SUB_PLUGIN) == 32, "a sub-plug-in descriptor is eight words");

// ---- index tables ----------------------------------------------------------------------------

typedef OMX_ERRORTYPE (*OMX_CAM_DEFAULT_FN)(const OMX_CAM_SUB_PLUGIN* pSub, OMX_PTR pValue);
typedef OMX_ERRORTYPE (*OMX_CAM_VALIDATE_FN)(const OMX_CAM_SUB_PLUGIN* pSub, const void* pStructure);
typedef OMX_ERRORTYPE (*OMX_CAM_SET_FN)(const OMX_CAM_SUB_PLUGIN* pSub, OMX_PTR pValue, const void* pStructure);
typedef OMX_ERRORTYPE (*OMX_CAM_GET_FN)(const OMX_CAM_SUB_PLUGIN* pSub, OMX_PTR pStructure, const void* pValue);

// One row, nine words. Offsets are within the table's region. A table ends
// with an all-zero row (a null validate handler).
typedef struct OMX_CAM_INDEX_ENTRY {
    uint32_t nIndex;
    uint32_t bReadOnly;     // 1: a set changes nothing
    uint32_t nValueOffset;  // the stored structure
    uint32_t nNodeOffset;   // its node header (just before the value)
    uint32_t nBlockOffset;  // the component's or the row's port's block header
    OMX_CAM_DEFAULT_FN fpDefault;
    OMX_CAM_VALIDATE_FN fpValidate;  // 0 when the structure belongs to the row
    OMX_CAM_SET_FN fpSet;
    OMX_CAM_GET_FN fpGet;
} OMX_CAM_INDEX_ENTRY;
static_assert(sizeof(void*) != 4 || sizeof(OMX_CAM_INDEX_ENTRY) == 36, "a row is nine words");

// The configuration table (108 rows) and the parameter table (51 rows):
// their first rows; each ends with its end row.
#define CAM_CONFIG_TABLE_ROWS 108u
#define CAM_PARAM_TABLE_ROWS 51u
extern const OMX_CAM_INDEX_ENTRY* const CAM_CONFIG_TABLE;
extern const OMX_CAM_INDEX_ENTRY* const CAM_PARAM_TABLE;

// The row operations (get, set and default of the first two sub-plug-ins).
// Get and set search the table for the first row of the request's index
// whose validate accepts the structure; without one the result is the last
// validate error, or OMX_ErrorUnsupportedIndex, and they answer
// MSP_ERROR_FAIL. Set on a read-only row: result OMX_ErrorNone, answer
// MSP_ERROR_FAIL (the caller cancels). A refused set: the handler's error,
// MSP_ERROR_BAD_PARAMETER. A stored value's node is marked changed.
MSP_ERROR_TYPE OMX_CAM_TableGet(const OMX_CAM_SUB_PLUGIN* pSub, void* pRequest);
MSP_ERROR_TYPE OMX_CAM_TableSet(const OMX_CAM_SUB_PLUGIN* pSub, void* pRequest);
// Writes every row's default and its node and block headers (counter 1),
// then the region's header {1, all ones}; stops at the first failing row.
MSP_ERROR_TYPE OMX_CAM_TableDefault(const OMX_CAM_SUB_PLUGIN* pSub, void* pRequest);

// ---- derived-setter tables -------------------------------------------------------------------

#define OMX_CAM_ANY_PORT 0xFFFFFFFFu
typedef OMX_ERRORTYPE (*OMX_CAM_DERIVED_FN)(const OMX_CAM_SUB_PLUGIN* pSub, uint8_t* pRoot);

// {port or OMX_CAM_ANY_PORT, index, handler}; a table ends with a null handler.
typedef struct OMX_CAM_DERIVED_ENTRY {
    uint32_t nPort;
    uint32_t nIndex;
    OMX_CAM_DERIVED_FN fpSetter;
} OMX_CAM_DERIVED_ENTRY;

// The setters of the configuration indexes and of the parameter indexes.
extern const OMX_CAM_DERIVED_ENTRY CAM_CONFIG_DERIVED_TABLE[];
extern const OMX_CAM_DERIVED_ENTRY CAM_PARAM_DERIVED_TABLE[];

// Runs the setter of the request's index and structure port (a row of that
// port first, then one of any port) on the tree root; its result, or 0.
MSP_ERROR_TYPE OMX_CAM_DerivedSet(const OMX_CAM_SUB_PLUGIN* pSub, void* pRequest);
// Lays SYS_CONFIG's node headers on the tree root, then runs every setter
// once (their results ignored); 0.
MSP_ERROR_TYPE OMX_CAM_DerivedDefault(const OMX_CAM_SUB_PLUGIN* pSub, void* pRequest);
// MSP_ERROR_FAIL: the derived tables serve no get.
MSP_ERROR_TYPE OMX_CAM_DerivedGet(const OMX_CAM_SUB_PLUGIN* pSub, void* pRequest);

// ---- structure headers -----------------------------------------------------------------------

// Word 0 = nSize, version 1.1.0.0, port index (word 2) 0; 0.
OMX_U32 OMX_CAM_SetStructHeader(OMX_U32 nSize, OMX_PTR pStructure);
// The same without the size: version 1.1, then as the next.
OMX_U32 OMX_CAM_SetStructVersion(OMX_PTR pStructure);
// nValue into both the major and the minor version byte, then as the next.
OMX_U32 OMX_CAM_SetStructVersionValue(OMX_U32 nValue, OMX_PTR pStructure);
// Revision and step bytes and the port index cleared.
OMX_U32 OMX_CAM_ClearStructTail(OMX_PTR pStructure);

// ---- the super plug-in -----------------------------------------------------------------------

// Sub-plug-ins in descriptor order.
#define CAM_SUB_CONFIG 0u
#define CAM_SUB_PARAM 1u
#define CAM_SUB_CONFIG_DERIVED 2u
#define CAM_SUB_PARAM_DERIVED 3u

// The descriptor handed to the manager's open (156 bytes, copied by its
// first word): the manager's six words (size, tree size, reserved, get,
// set, default), the component handle, the four sub-plug-ins.
typedef struct CAM_SUPER_CFG_DESCRIPTOR {
    CONF_MNG_DESCRIPTOR tHeader;
    OMX_HANDLETYPE hComponent;
    OMX_CAM_SUB_PLUGIN aSub[4];
} CAM_SUPER_CFG_DESCRIPTOR;
static_assert(sizeof(void*) != 4 || sizeof(CAM_SUPER_CFG_DESCRIPTOR) == 156, "the descriptor is 156 bytes");
static_assert(sizeof(void*) != 4 || offsetof(CAM_SUPER_CFG_DESCRIPTOR, aSub) == 28, "sub-plug-ins from word 8");

// The plug-in's three operations. Get and set answer 0 or MSP_ERROR_FAIL;
// a kind other than 0 and 1 is refused with MSP_ERROR_FAIL and leaves the
// request untouched. Default builds the whole default tree and answers 0.
MSP_ERROR_TYPE cam_super_cfg_plugin_get(CONF_MNG_DESCRIPTOR* pDescriptor, CONF_DESC_REQUEST* pRequest);
MSP_ERROR_TYPE cam_super_cfg_plugin_set(CONF_MNG_DESCRIPTOR* pDescriptor, CONF_DESC_REQUEST* pRequest);
MSP_ERROR_TYPE cam_super_cfg_plugin_default(CONF_MNG_DESCRIPTOR* pDescriptor, CONF_DESC_DEFAULT_REQUEST* pRequest);

// Fills the camera's descriptor: the plug-in's operations, the four
// sub-plug-ins with their tables, and hComponent in the descriptor and in
// every sub-plug-in.
void cam_super_cfg_plugin_fill(CAM_SUPER_CFG_DESCRIPTOR* pDescriptor, OMX_HANDLETYPE hComponent);

// ---- the camera description -----------------------------------------------------------

// Bytes of the record that a get of OMX_VK_IndexConfigCameraDescription
// writes into the host's buffer.
#define OMX_CAM_DESCRIPTION_SIZE 3964u

// Asks the tuning-database server for the camera description of a module:
// connect (query 0) with the module identifier, the data of algorithm 41
// (query 2) read into pBuffer (3964 bytes), disconnect (query 4).
// OMX_ErrorBadParameter when a step fails (a failed get still disconnects).
OMX_ERRORTYPE OMX_CAM_RunMspQuerySequence(void* pBuffer, MSP_HANDLE hDccServer, uint32_t nModuleId);

// ---- the component's entries ----------------------------------------------------------------

// Each set is one transaction: begin (a busy manager: OMX_ErrorNotReady),
// set, then commit, or cancel when the set failed. A get reads the
// published configuration, or the open transaction's snapshot.
OMX_ERRORTYPE OMX_CAM_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pParamStruct);
OMX_ERRORTYPE OMX_CAM_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pParamStruct);
OMX_ERRORTYPE OMX_CAM_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfigData);
OMX_ERRORTYPE OMX_CAM_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfigData);

}  // extern "C"
