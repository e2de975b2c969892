// The layer under the video interfaces: creates an instance of a codec
// found by name and type, activates it around each call and deletes it.
#pragma once
#include <cstdint>

#include "algorithm.h"
#include "engine.h"

extern "C" {

typedef struct VISA_Obj {
    IALG_Fxns* fxns;
    Algorithm_Handle algorithm;
    void* node;
    void* msgs;
    int32_t msgWord0;
    int32_t msgWord1;
    int32_t numMsgs;
    int32_t queueId;
    uint16_t isLocal;
    int32_t remoteStatus;
    const char* name;
    const uint16_t* codecClassConfig;
} VISA_Obj;
typedef VISA_Obj* VISA_Handle;

#define VISA_MAX_NAME 127

VISA_Handle VISA_create(Engine_Handle engine, const char* name, void* params, int32_t msgSize, const char* type);
VISA_Handle VISA_create2(Engine_Handle engine, const char* name, void* params, int32_t paramsSize,
                         int32_t msgSize, const char* type);
void VISA_delete(VISA_Handle handle);
void VISA_enter(VISA_Handle handle);
void VISA_exit(VISA_Handle handle);
IALG_Fxns* VISA_getAlgFxns(VISA_Handle handle);
IALG_Handle VISA_getAlgHandle(VISA_Handle handle);
uint16_t VISA_isChecked(void);

// False when the record is none or its size field (unsigned) is below
// minSize.
uint16_t MfiUtils_validateExtendedStruct(const void* record, uint32_t minSize, const char* name);

} // extern "C"
