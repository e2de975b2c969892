// The camera's extra-data record writers: the per-frame metadata that
// leaves the camera on its output buffers as OpenMAX extra data, a chain of
// records placed one after another in the buffer's extra-data area and
// ended by an empty record (the terminator).
//
// The extra-data node ("MSP.NODE.EXTRADATA") fills a writer request for a
// frame and calls EXTRADATA_DISPATCH, which appends one record for each
// type that the request's mask selects, in ascending bit order, then the
// terminator.
//
// Every record lands inside the destination's extra-data area: a record is
// written only when it fits before the area's end with room left for the
// 20-byte terminator; the terminator is written whenever 20 bytes remain;
// nothing is written into a smaller area, nor without a destination.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "sys_config.h"

extern "C" {

// ---- records ------------------------------------------------------------------------

// Record header (little-endian): nSize (whole record), nVersion (4 bytes),
// nPortIndex, eType, nDataSize (payload), then the payload.
#define EXTRADATA_HEADER_SIZE 20u
#define EXTRADATA_PORT_INDEX 1u

// Types: mask bit b selects type 0x7F000001 + b. Bit 0 and the bits above
// 16 are never looked at; bits without a record are accepted and write
// nothing.
#define EXTRADATA_TYPE_BASE 0x7F000001u
#define EXTRADATA_TYPE_NONE 0u                 // the terminator
#define EXTRADATA_TYPE_CAMERA_STATUS 0x7F000002u  // bit 1
#define EXTRADATA_TYPE_WINDOW_03 0x7F000003u      // bit 2
#define EXTRADATA_TYPE_REGIONS_05 0x7F000005u     // bit 4
#define EXTRADATA_TYPE_BLANK_09 0x7F000009u       // bit 8
#define EXTRADATA_TYPE_HISTOGRAM 0x7F00000Bu      // bit 10
#define EXTRADATA_TYPE_BLANK_0C 0x7F00000Cu       // bit 11
#define EXTRADATA_LAST_BIT 16u

// Whole record sizes (header included).
#define EXTRADATA_SIZE_CAMERA_STATUS 116u
#define EXTRADATA_SIZE_WINDOW_03 56u
#define EXTRADATA_SIZE_REGIONS_05 3120u
#define EXTRADATA_SIZE_BLANK_09 152u
#define EXTRADATA_SIZE_HISTOGRAM 1068u
#define EXTRADATA_SIZE_BLANK_0C 56u
#define EXTRADATA_SIZE_TERMINATOR 20u

#define EXTRADATA_MAX_REGIONS 35u      // entries the region list has room for
#define EXTRADATA_REGION_ENTRY_SIZE 88u
#define EXTRADATA_HISTOGRAM_BINS 256u

// ---- what the writers read --------------------------------------------------------------

// The destination record (slot o3 of the node's item): the fields that the
// writers read. The pipe owner's destination record is this record; the
// owner sets the write position to the start of the buffer's extra-data
// area (0 or 0xFFFFFFFF: the buffer has none) and the end from the OpenMAX
// buffer's allocated length.
typedef struct EXTRADATA_DEST {
    uint32_t nOutWidth;     // output frame; its low 16 bits in the status record
    uint32_t nOutHeight;
    int32_t nXOffset;       // the processed window in the source frame
    int32_t nYOffset;
    uint32_t nSrcWidth;     // the source frame
    uint32_t nSrcHeight;
    uint32_t nOrientation;  // bits 0-1: quarter turns; bits 2 and 3: the two mirror flags
    uint8_t* pWritePos;     // where the first record goes
    uint8_t* pEnd;          // just past the extra-data area
} EXTRADATA_DEST;
static_assert(sizeof(void*) != 4 || sizeof(EXTRADATA_DEST) == 36, "nine words");
static_assert(offsetof(EXTRADATA_DEST, nOrientation) == 24 && offsetof(EXTRADATA_DEST, pWritePos) == 28,
              "geometry, then the write position");

#define EXTRADATA_NO_AREA ((uint8_t*)(uintptr_t)0xFFFFFFFFu)

// One detected region: rectangle in the source frame, angle in whole
// degrees, score (confidence 100 - 10 x score) and a word copied as it is.
typedef struct EXTRADATA_REGION {
    int32_t nLeft;
    int32_t nTop;
    int32_t nWidth;
    int32_t nHeight;
    int32_t nAngle;
    uint8_t nScore;
    uint8_t aPad[3];
    uint32_t nFurther;
} EXTRADATA_REGION;
static_assert(sizeof(EXTRADATA_REGION) == 28, "seven words");

// The writers' inputs in a context block (the pipe owner's block that the
// node's slots o1 and o2 point at). The status record and the window record
// read the first context block's, the region list the second's. Each field
// is named by the status-record payload offset it lands at.
typedef struct EXTRADATA_INPUTS {
    uint8_t aStatus52[3];  // payload bytes 52, 53, 54
    uint8_t nStatus62;
    uint8_t nStatus63;
    uint8_t nStatus68;
    uint8_t nStatus72;
    uint8_t nStatus88;
    uint16_t nStatus60;
    uint16_t nStatus64;
    uint32_t nStatus56;
    uint32_t aWindow[4];  // the window record's four values, halved
    uint16_t nRegionCount;  // as the detection reported it; more than 35 are cut to 35
    uint16_t nPad;
    EXTRADATA_REGION aRegions[EXTRADATA_MAX_REGIONS];
} EXTRADATA_INPUTS;
static_assert(offsetof(EXTRADATA_INPUTS, nStatus56) == 12 && offsetof(EXTRADATA_INPUTS, aWindow) == 16 &&
                  offsetof(EXTRADATA_INPUTS, nRegionCount) == 32 && offsetof(EXTRADATA_INPUTS, aRegions) == 36 &&
                  sizeof(EXTRADATA_INPUTS) == 36 + 35 * 28,
              "the inputs' layout");

// Where a context block holds what the writers read: the pointer to the
// SYS_CONFIG in force, and the inputs above. The context blocks of the
// camera's pipes are the entries 0 and 1 of a buffer set, the camera's
// owner data and its copy (OWNER_DATA, omx_iss_cam.h, which asserts these
// positions): its pSysConfig, and the inputs after its other fields.
#define EXTRADATA_CONTEXT_SYS_CONFIG 744u
#define EXTRADATA_CONTEXT_INPUTS 1008u

// The byte of the configuration region (from the region's node header)
// that the status record carries at payload byte 69: the stored
// OMX_IndexConfigCapturing's bEnabled.
#define EXTRADATA_CONFIG_REGION_BYTE 0x38u

// ---- the request ------------------------------------------------------------------------

// Eleven words, filled by the extra-data node.
typedef struct EXTRADATA_REQUEST {
    uint32_t nTypeMaskLow;          // enabled types (SYS_CONFIG_EXTRADATA_TYPE_MASK)
    uint32_t nTypeMaskHigh;         // always 0
    uint32_t nFrameCounter;         // the node's count of frames with extra data
    uint8_t* pWritePos;             // where the next record goes; advanced past each record
    const uint8_t* pContext1;       // the first context block
    const uint8_t* pContext2;       // the second context block
    const EXTRADATA_DEST* pDest;    // the destination record
    uint32_t nFurther1;             // two words of the node's further inputs, not used here
    uint32_t nFurther2;
    const uint32_t* pHistogram;     // 256 bins, or NULL (zero bins)
    uint32_t nTag;                  // the node's tag word, not used here
} EXTRADATA_REQUEST;
static_assert(sizeof(void*) != 4 || sizeof(EXTRADATA_REQUEST) == 44, "eleven words");
static_assert(sizeof(void*) != 4 || (offsetof(EXTRADATA_REQUEST, pWritePos) == 12 &&
                                     offsetof(EXTRADATA_REQUEST, pDest) == 24 &&
                                     offsetof(EXTRADATA_REQUEST, pHistogram) == 36),
              "the request's words");

// A writer: writes its record at the request's write position when it
// fits, and returns the position just past what it wrote (unchanged when it
// wrote nothing).
typedef uint8_t* (*EXTRADATA_WRITER)(const EXTRADATA_REQUEST* pRequest);

// The writer of each mask bit 0 to 16 (bit 0's and those of bits without a
// record return the position unchanged).
extern const EXTRADATA_WRITER EXTRADATA_WRITERS[EXTRADATA_LAST_BIT + 1];

uint8_t* EXTRADATA_WriteNothing(const EXTRADATA_REQUEST* pRequest);
uint8_t* EXTRADATA_WriteCameraStatus(const EXTRADATA_REQUEST* pRequest);
uint8_t* EXTRADATA_WriteWindow03(const EXTRADATA_REQUEST* pRequest);
uint8_t* EXTRADATA_WriteRegions05(const EXTRADATA_REQUEST* pRequest);
uint8_t* EXTRADATA_WriteBlank09(const EXTRADATA_REQUEST* pRequest);
uint8_t* EXTRADATA_WriteHistogram(const EXTRADATA_REQUEST* pRequest);
uint8_t* EXTRADATA_WriteBlank0C(const EXTRADATA_REQUEST* pRequest);
uint8_t* EXTRADATA_WriteTerminator(const EXTRADATA_REQUEST* pRequest);

// Runs the writer of every set mask bit 1 to 16 in ascending order, then
// the terminator's, storing each returned position back into the request.
void EXTRADATA_DISPATCH(EXTRADATA_REQUEST* pRequest);

// What a context block leads to (NULL for a NULL block): its SYS_CONFIG and
// its inputs.
const uint8_t* EXTRADATA_ContextSysConfig(const uint8_t* pContext);
const EXTRADATA_INPUTS* EXTRADATA_ContextInputs(const uint8_t* pContext);

}  // extern "C"
