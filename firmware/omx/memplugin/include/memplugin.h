// Buffer memory plug-ins: where a port that allocates its own buffers gets
// them. A plug-in is found by name in MemPlugin_Registry, configured once per
// port (headers, buffers per header, one parameter record per buffer),
// allocates each header's buffers, frees them one by one and is destroyed at
// the port's close.
//   "MempluginDefaultMemory"       the OS layer's heap: one pool for all buffers
//   "Memplugin1DContiguousMemory"  one-dimensional tiled blocks from the host
//   "Memplugin2DMemory"            two-dimensional tiled blocks from the host
#pragma once

#include <stdint.h>

extern "C" {

typedef enum MEMPLUGIN_ERRORTYPE {
    MEMPLUGIN_ERROR_None = 0,
    MEMPLUGIN_ERROR_NoMemory = 1,
    MEMPLUGIN_ERROR_BadParameter = 2,
    MEMPLUGIN_ERROR_FreeFailed = 3,
} MEMPLUGIN_ERRORTYPE;

// eBufType values.
#define MEMPLUGIN_BUFTYPE_PLAIN 0u      // heap or one-dimensional block
#define MEMPLUGIN_BUFTYPE_2D_8BIT 1u
#define MEMPLUGIN_BUFTYPE_2D_16BIT 2u
#define MEMPLUGIN_BUFTYPE_2D_32BIT 3u

// One buffer of a header.
typedef struct MEMPLUGIN_BUFFER_PARAMS {
    uint8_t eBufType;
    uint32_t nAlignment;   // of the buffer's start, 0 for none
    uint32_t nHeight;      // lines (1 for a plain block)
    uint32_t nWidth;       // plain block: bytes; two-dimensional: elements
} MEMPLUGIN_BUFFER_PARAMS;

typedef struct MEMPLUGIN_OBJECT MEMPLUGIN_OBJECT;

struct MEMPLUGIN_OBJECT {
    void* pPluginPrivate;
    MEMPLUGIN_ERRORTYPE (*Configure)(MEMPLUGIN_OBJECT* pPlugin, uint32_t nBufCount, uint32_t nBufsPerHeader,
                                     MEMPLUGIN_BUFFER_PARAMS* pBufParams);
    MEMPLUGIN_ERRORTYPE (*Unconfigure)(MEMPLUGIN_OBJECT* pPlugin);
    MEMPLUGIN_ERRORTYPE (*Alloc)(MEMPLUGIN_OBJECT* pPlugin, void** pBufArr, uint32_t nBufs,
                                 MEMPLUGIN_BUFFER_PARAMS* pBufParams);
    MEMPLUGIN_ERRORTYPE (*Free)(MEMPLUGIN_OBJECT* pPlugin, void** ppBuffer);
    MEMPLUGIN_ERRORTYPE (*DeInit)(MEMPLUGIN_OBJECT* pPlugin);
};

typedef MEMPLUGIN_ERRORTYPE (*MEMPLUGIN_InitFn)(MEMPLUGIN_OBJECT** ppPlugin, void* pCreateParams);

typedef struct MemPlugin_Register {
    char cName[32];           // NUL-padded; an empty name ends the table
    MEMPLUGIN_InitFn pInit;
} MemPlugin_Register;

extern const MemPlugin_Register MemPlugin_Registry[];

// pCreateParams points to one word, the heap handle (only the default
// plug-in reads it). An unknown name gives MEMPLUGIN_ERROR_BadParameter.
MEMPLUGIN_ERRORTYPE MemPlugin_Init(const char* cName, MEMPLUGIN_OBJECT** ppPlugin, void* pCreateParams);
MEMPLUGIN_ERRORTYPE MemPlugin_Configure(MEMPLUGIN_OBJECT* pPlugin, uint32_t nBufCount, uint32_t nBufsPerHeader,
                                        MEMPLUGIN_BUFFER_PARAMS* pBufParams);
// Writes buffer i of one header into pBufArr[i].
MEMPLUGIN_ERRORTYPE MemPlugin_Alloc(MEMPLUGIN_OBJECT* pPlugin, void** pBufArr, uint32_t nBufs,
                                    MEMPLUGIN_BUFFER_PARAMS* pBufParams);
MEMPLUGIN_ERRORTYPE MemPlugin_Free(MEMPLUGIN_OBJECT* pPlugin, void** ppBuffer);
MEMPLUGIN_ERRORTYPE MemPlugin_DeInit(MEMPLUGIN_OBJECT* pPlugin);

MEMPLUGIN_ERRORTYPE MemPlugin_DefaultMemory_Init(MEMPLUGIN_OBJECT** ppPlugin, void* pCreateParams);
MEMPLUGIN_ERRORTYPE MemPlugin_1DContiguousMemory_Init(MEMPLUGIN_OBJECT** ppPlugin, void* pCreateParams);
MEMPLUGIN_ERRORTYPE MemPlugin_2DMemory_Init(MEMPLUGIN_OBJECT** ppPlugin, void* pCreateParams);

}  // extern "C"
