// The firmware's OpenMAX core: the constant table of the components the
// firmware can create and the two core calls that the remote-call skeleton
// uses to create and free them.
#pragma once
#include <stdint.h>

#include "OMX_Component.h"
#include "OMX_Core.h"

extern "C" {

#define OMX_CORE_MAX_ROLES 10u
#define OMX_CORE_ROLE_SIZE 128u
#define OMX_CORE_NAME_MAX 127u

typedef OMX_ERRORTYPE (*OMX_ComponentInitFn)(OMX_HANDLETYPE hComponent);

// One row; the table ends with a row whose name is NULL. A row whose init
// is NULL names a component this build cannot create yet: GetHandle of it
// fails with OMX_ErrorInvalidComponent.
typedef struct OMX_COMPONENTLIST {
    const char* cComponentName;
    OMX_ComponentInitFn pComponentInit;
    uint32_t nNumRoles;
    char cRoles[OMX_CORE_MAX_ROLES][OMX_CORE_ROLE_SIZE];
} OMX_COMPONENTLIST;

extern const OMX_COMPONENTLIST OMX_ComponentRegistry[];

// The OpenMAX IL 1.1 core calls.
OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE* pHandle, OMX_STRING cComponentName, OMX_PTR pAppData,
                            OMX_CALLBACKTYPE* pCallBacks);
// A component whose ComponentDeInit fails stays allocated (and usable).
OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE hComponent);

}  // extern "C"
