// The buffer descriptor that travels with MSP_process between a client and a
// provider that works on pictures or bit streams: which port it belongs to,
// how many of its three planes are in use, the planes, and what the
// provider reports back. Twenty-two words; camera nodes fill it from frame
// records (Tools_FillMspBufHeader).
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {

typedef struct MSP_BUFFER_TYPE {
    uint32_t nPortIndex;     // word 0: the id (0 input or reference, 1 output)
    uint32_t nNumPlanes;     // word 1: planes in use
    uint8_t* pBuffer[3];     // words 2-4: plane pointers
    uint32_t nAllocLen[3];   // words 5-7: plane sizes (an encoder's output: the bytes produced)
    uint32_t nStride[3];     // words 8-10: plane line strides
    uint32_t nOffset[3];     // words 11-13: offsets of the first active pixel
    uint32_t nFilledLen[3];  // words 14-16: filled lengths
    uint32_t nTimeStamp[2];  // words 17-18: the frame's time stamp (low, high)
    uint32_t bComplete;      // word 19: set by the provider on a buffer it has finished
    uint32_t nFlags;         // word 20
    void* pAppPrivate;       // word 21: the sender's pointer (its frame message, a parameter record)
} MSP_BUFFER_TYPE;
static_assert(sizeof(void*) != 4 || sizeof(MSP_BUFFER_TYPE) == 88, "the descriptor is 88 bytes");
static_assert(offsetof(MSP_BUFFER_TYPE, nNumPlanes) == 4, "plane count in word 1");
static_assert(sizeof(void*) != 4 || offsetof(MSP_BUFFER_TYPE, pBuffer) == 8, "plane pointers from word 2");
static_assert(sizeof(void*) != 4 || offsetof(MSP_BUFFER_TYPE, nAllocLen) == 20, "plane sizes from word 5");
static_assert(sizeof(void*) != 4 || offsetof(MSP_BUFFER_TYPE, nStride) == 32, "strides from word 8");
static_assert(sizeof(void*) != 4 || offsetof(MSP_BUFFER_TYPE, nOffset) == 44, "offsets from word 11");
static_assert(sizeof(void*) != 4 || offsetof(MSP_BUFFER_TYPE, nFilledLen) == 56, "filled lengths from word 14");
static_assert(sizeof(void*) != 4 || offsetof(MSP_BUFFER_TYPE, nTimeStamp) == 68, "time stamp in words 17 and 18");
static_assert(sizeof(void*) != 4 || offsetof(MSP_BUFFER_TYPE, bComplete) == 76, "completion word 19");
static_assert(sizeof(void*) != 4 || offsetof(MSP_BUFFER_TYPE, pAppPrivate) == 84, "the sender's pointer in word 21");

}  // extern "C"
