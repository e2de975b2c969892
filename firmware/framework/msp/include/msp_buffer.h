// The buffer descriptor that travels with MSP_process between a client and a
// provider that works on pictures or bit streams: which port it belongs to,
// up to three planes, and what the provider reports back.
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {

typedef struct MSP_BUFFER_TYPE {
    uint32_t nPortIndex;     // 0 input, 1 output
    uint8_t* pBuffer[3];     // plane pointers
    uint32_t nAllocLen[3];   // plane sizes (an encoder's output: the bytes produced)
    uint32_t nStride[3];     // plane line strides
    uint32_t nOffset[3];     // plane offsets from the plane pointers
    uint32_t nFilledLen[3];  // filled lengths
    uint32_t bComplete;      // set by the provider on a buffer it has finished
    uint32_t nFlags;
    uint64_t nTimeStamp;
    void* pAppPrivate;
    uint32_t nReserved;
} MSP_BUFFER_TYPE;
static_assert(sizeof(void*) != 4 || sizeof(MSP_BUFFER_TYPE) == 88, "the descriptor is 88 bytes");
static_assert(sizeof(void*) != 4 || offsetof(MSP_BUFFER_TYPE, pBuffer) == 4, "plane pointers from word 1");
static_assert(sizeof(void*) != 4 || offsetof(MSP_BUFFER_TYPE, nAllocLen) == 16, "plane sizes from word 4");
static_assert(sizeof(void*) != 4 || offsetof(MSP_BUFFER_TYPE, nStride) == 28, "strides from word 7");
static_assert(sizeof(void*) != 4 || offsetof(MSP_BUFFER_TYPE, nOffset) == 40, "offsets from word 10");
static_assert(sizeof(void*) != 4 || offsetof(MSP_BUFFER_TYPE, nFilledLen) == 52, "filled lengths from word 13");
static_assert(sizeof(void*) != 4 || offsetof(MSP_BUFFER_TYPE, bComplete) == 64, "completion word after them");

}  // extern "C"
